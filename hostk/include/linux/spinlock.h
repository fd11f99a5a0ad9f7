/* Spin locks. */
#ifndef _HOSTK_LINUX_SPINLOCK_H
#define _HOSTK_LINUX_SPINLOCK_H

#include "compiler.h"

typedef struct {
	volatile int slock;
} spinlock_t;

#define SPIN_LOCK_UNLOCKED {0}

__HOSTK_BEGIN_DECLS
void spin_lock_init(spinlock_t *lock);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
__HOSTK_END_DECLS

#endif
