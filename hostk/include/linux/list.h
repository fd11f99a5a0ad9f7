/* Doubly linked lists with the head inside the listed records. */
#ifndef _HOSTK_LINUX_LIST_H
#define _HOSTK_LINUX_LIST_H

#include "stddef.h"

struct list_head {
	struct list_head *next, *prev;
};

static __inline__ void INIT_LIST_HEAD(struct list_head *head)
{
	head->next = head;
	head->prev = head;
}

static __inline__ int list_empty(const struct list_head *head) { return head->next == head; }

static __inline__ void list_add_tail(struct list_head *entry, struct list_head *head)
{
	entry->prev = head->prev;
	entry->next = head;
	/* Must precede the update of head->prev, which still names the old last entry; in an empty
	   list that is head itself, so head->next gets set. */
	head->prev->next = entry;
	head->prev = entry;
}

static __inline__ void list_del_init(struct list_head *entry)
{
	entry->prev->next = entry->next;
	entry->next->prev = entry->prev;
	/* Self-linked again, the entry reads as empty to list_empty, and deleting it twice changes
	   nothing. */
	INIT_LIST_HEAD(entry);
}

/* With member at offset 8, ptr 0x1008 yields the record at 0x1000. */
#define list_entry(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

#endif
