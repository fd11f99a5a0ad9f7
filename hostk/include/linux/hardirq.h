/* Interrupt context, read from the preempt_count of the current task:
 * preemption count in bits 0-7, soft-interrupt count in bits 8-15,
 * hard-interrupt count in bits 16-27, PREEMPT_ACTIVE in bit 28. */
#ifndef _HOSTK_LINUX_HARDIRQ_H
#define _HOSTK_LINUX_HARDIRQ_H

#include "../asm/mipsmtregs.h"
#include "kernel.h"
#include "preempt.h"

#define PREEMPT_SHIFT 0
#define SOFTIRQ_SHIFT 8
#define HARDIRQ_SHIFT 16

#define PREEMPT_MASK 0x000000ff
#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x0fff0000

#define PREEMPT_OFFSET (1 << PREEMPT_SHIFT)
#define SOFTIRQ_OFFSET (1 << SOFTIRQ_SHIFT)
#define HARDIRQ_OFFSET (1 << HARDIRQ_SHIFT)

#define PREEMPT_ACTIVE 0x10000000

#define hardirq_count() (preempt_count() & HARDIRQ_MASK)
#define softirq_count() (preempt_count() & SOFTIRQ_MASK)
#define irq_count() (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK))

#define in_irq() (hardirq_count())
#define in_softirq() (softirq_count())
/* In a hard or soft interrupt, or with bottom halves disabled. */
#define in_interrupt() (irq_count())

/* Whether the current task may sleep: it is not in_atomic() (any count
 * but PREEMPT_ACTIVE) and its thread context takes interrupts. A host
 * thread that is no task has nothing to check. might_sleep()'s test. */
static __inline__ int hostk_may_sleep(void)
{
	struct task_struct *task = current;
	return !task || (!(task->thread_info.preempt_count & ~PREEMPT_ACTIVE) &&
			 !(read_c0_tcstatus() & TCSTATUS_IXMT));
}

/* might_sleep() with its test inline, for the fast paths that must not pay
 * a call for it (down(), kmalloc, the system-call entry): where the task
 * may sleep there is no call; the call reports. */
#define hostk_might_sleep_inline()                                             \
	do {                                                                   \
		if (__builtin_expect(!hostk_may_sleep(), 0))                   \
			might_sleep();                                         \
	} while (0)

#endif
