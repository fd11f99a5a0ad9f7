/* Read-side sections over the task table. */
#ifndef _HOSTK_LINUX_RCUPDATE_H
#define _HOSTK_LINUX_RCUPDATE_H

#include "compiler.h"

__HOSTK_BEGIN_DECLS
/* A task found inside the section stays valid until the section ends. */
void rcu_read_lock(void);
void rcu_read_unlock(void);
__HOSTK_END_DECLS

#endif
