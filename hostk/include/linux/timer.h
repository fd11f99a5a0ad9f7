/* Kernel timers: a function that runs in soft-interrupt context once
 * jiffies reach the timer's expiry. */
#ifndef _HOSTK_LINUX_TIMER_H
#define _HOSTK_LINUX_TIMER_H

#include "list.h"

struct timer_list {
	struct list_head entry; /* the kernel's: linked while pending */
	unsigned long expires;  /* in jiffies */
	void (*function)(unsigned long);
	unsigned long data;
};

__HOSTK_BEGIN_DECLS
/* Prepares a timer before its first add_timer. */
void init_timer(struct timer_list *timer);
/* Arms the timer for expires whether it was pending or not; returns 1 if it
 * was pending. */
int __mod_timer(struct timer_list *timer, unsigned long expires);
int mod_timer(struct timer_list *timer, unsigned long expires);
/* Disarms the timer; returns 1 if it was pending. A function already
 * running goes on. */
int del_timer(struct timer_list *timer);
__HOSTK_END_DECLS

/* Whether the timer is armed. The caller keeps it from running or being
 * re-armed meanwhile. */
static __inline__ int timer_pending(const struct timer_list *timer) { return timer->entry.next != NULL; }

/* Arms a timer that is not pending, for timer->expires. */
static __inline__ void add_timer(struct timer_list *timer) { __mod_timer(timer, timer->expires); }

static __inline__ void setup_timer(struct timer_list *timer, void (*function)(unsigned long),
				   unsigned long data)
{
	init_timer(timer);
	timer->function = function;
	timer->data = data;
}

#endif
