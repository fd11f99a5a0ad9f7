/* Read-side sections over the task table. */
#ifndef _HOSTK_LINUX_RCUPDATE_H
#define _HOSTK_LINUX_RCUPDATE_H

#include "compiler.h"

/* A task found inside the section stays valid until the section ends. On
 * the target a section only holds off preemption (macros over the preempt
 * count); here the kernel counts the open sections to defer task frees. */
__HOSTK_BEGIN_DECLS
void hostk_rcu_read_lock(void);
void hostk_rcu_read_unlock(void);
__HOSTK_END_DECLS

#define rcu_read_lock() hostk_rcu_read_lock()
#define rcu_read_unlock() hostk_rcu_read_unlock()

#endif
