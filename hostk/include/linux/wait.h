/* Wait queue heads. */
#ifndef _HOSTK_LINUX_WAIT_H
#define _HOSTK_LINUX_WAIT_H

#include "list.h"
#include "spinlock.h"

/* The lock guards task_list; init_waitqueue_head must prepare both before the queue is used. */
typedef struct __wait_queue_head {
	spinlock_t lock;
	struct list_head task_list;
} wait_queue_head_t;

__HOSTK_BEGIN_DECLS
void init_waitqueue_head(wait_queue_head_t *q);
__HOSTK_END_DECLS

#endif
