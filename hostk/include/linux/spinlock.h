/* Spin locks. */
#ifndef _HOSTK_LINUX_SPINLOCK_H
#define _HOSTK_LINUX_SPINLOCK_H

#include "compiler.h"

typedef struct {
	volatile int slock;
} spinlock_t;

#define SPIN_LOCK_UNLOCKED {0}

static __inline__ void spin_lock_init(spinlock_t *lock)
{
	__atomic_store_n(&lock->slock, 0, __ATOMIC_RELEASE);
}

/* Taking and releasing are calls into the kernel, as on the target with SMP
 * and preemption. */
__HOSTK_BEGIN_DECLS
void _spin_lock(spinlock_t *lock);
void _spin_unlock(spinlock_t *lock);
__HOSTK_END_DECLS

#define spin_lock(lock) _spin_lock(lock)
#define spin_unlock(lock) _spin_unlock(lock)

#endif
