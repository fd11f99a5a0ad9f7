/* The kernel's counting semaphore: an atomic count, then a wait queue.
 * A positive count is the number of units available; a negative one means
 * that tasks sleep in the queue. */
#ifndef _HOSTK_ASM_SEMAPHORE_H
#define _HOSTK_ASM_SEMAPHORE_H

#include "atomic.h"
#include "../linux/hardirq.h"
#include "../linux/kernel.h"
#include "../linux/wait.h"

struct semaphore {
	atomic_t count;
	wait_queue_head_t wait;
};

static __inline__ void sema_init(struct semaphore *sem, int val)
{
	atomic_set(&sem->count, val);
	init_waitqueue_head(&sem->wait);
}

__HOSTK_BEGIN_DECLS
/* The contended halves, in the kernel. */
void __down(struct semaphore *sem);
int __down_interruptible(struct semaphore *sem);
/* Wakes the first sleeper, if any, to take the unit that the caller has
 * already added to the count, unless the unit was taken meanwhile. A task
 * that would otherwise sleep in __down may take it before the sleeper. */
void __up(struct semaphore *sem);
__HOSTK_END_DECLS

/* Takes a unit if one is available: 0, else non-zero and the count is left
 * alone. Never sleeps. */
static __inline__ int down_trylock(struct semaphore *sem)
{
	int count = atomic_read(&sem->count);
	while (count > 0) {
		int seen = atomic_cmpxchg(&sem->count, count, count - 1);
		if (seen == count)
			return 0;
		count = seen;
	}
	return 1;
}

/* Sleeps uninterruptibly until a unit is taken. */
static __inline__ void down(struct semaphore *sem)
{
	hostk_might_sleep_inline();
	if (down_trylock(sem))
		__down(sem);
}

/* Takes a unit, or fails with -EINTR, taking nothing, when it would have to
 * sleep with a signal pending or a signal comes while it sleeps. An available
 * unit is taken whatever signals are pending. */
static __inline__ int down_interruptible(struct semaphore *sem)
{
	hostk_might_sleep_inline();
	if (!down_trylock(sem))
		return 0;
	return __down_interruptible(sem);
}

/* Returns a unit and wakes one sleeper. Never sleeps. */
static __inline__ void up(struct semaphore *sem)
{
	if (atomic_inc_return(&sem->count) <= 0)
		__up(sem);
}

#endif
