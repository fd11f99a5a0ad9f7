/* Bottom halves: tasklets and the soft-interrupt count. */
#ifndef _HOSTK_LINUX_INTERRUPT_H
#define _HOSTK_LINUX_INTERRUPT_H

#include "hardirq.h"

/* A function that runs once, in soft-interrupt context, after each
 * tasklet_schedule that finds it not yet scheduled. */
struct tasklet_struct {
	struct tasklet_struct *next; /* the kernel's */
	unsigned long state;         /* the kernel's */
	void (*func)(unsigned long);
	unsigned long data;
};

#define TASKLET_STATE_SCHED 0

__HOSTK_BEGIN_DECLS
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
/* Queues a tasklet that the caller has just marked scheduled. */
void __tasklet_schedule(struct tasklet_struct *t);

/* Raise and lower the soft-interrupt count of the current task. */
void local_bh_disable(void);
void local_bh_enable(void);
__HOSTK_END_DECLS

static __inline__ void tasklet_schedule(struct tasklet_struct *t)
{
	unsigned long bit = 1UL << TASKLET_STATE_SCHED;
	if (!(__atomic_fetch_or(&t->state, bit, __ATOMIC_SEQ_CST) & bit))
		__tasklet_schedule(t);
}

#endif
