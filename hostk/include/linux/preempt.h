/* The preemption count of the current task. The hosted kernel never
 * preempts, so enabling preemption has nothing to reschedule. */
#ifndef _HOSTK_LINUX_PREEMPT_H
#define _HOSTK_LINUX_PREEMPT_H

#include "sched.h"

#define preempt_count() (current_thread_info()->preempt_count)

#define add_preempt_count(val) do { preempt_count() += (val); } while (0)
#define sub_preempt_count(val) do { preempt_count() -= (val); } while (0)
#define inc_preempt_count() add_preempt_count(1)
#define dec_preempt_count() sub_preempt_count(1)

#define preempt_disable() do { inc_preempt_count(); barrier(); } while (0)
#define preempt_enable_no_resched() do { barrier(); dec_preempt_count(); } while (0)
#define preempt_enable() preempt_enable_no_resched()

#endif
