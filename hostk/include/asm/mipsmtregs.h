/* The MIPS MT registers of the thread context that runs the caller: its
 * TCStatus.
 *
 * On the target each accessor is one instruction. Here the registers of a
 * thread context live in a small record per host thread, found through
 * hostk_this_tc(): reading and writing them are plain word operations with
 * no system call, so that an interrupt lock and unlock cost a few
 * nanoseconds. Only a write that clears IXMT while an interrupt waits calls
 * into the kernel, to take it, as the processor would.
 *
 * Budget: an OSAL_archIrqLock and OSAL_archIrqUnlock pair (with the replay
 * of the outer unlock) stays under 10 ns. The benchmarks measure it, never
 * a test. Keep these paths and smtc_ipi_replay's common case free of locks,
 * read-modify-write atomics and system calls. */
#ifndef _HOSTK_ASM_MIPSMTREGS_H
#define _HOSTK_ASM_MIPSMTREGS_H

#include "mipsregs.h"

/* TCStatus bit 10, interrupt exempt: the thread context takes no
 * interrupts while it is set. */
#define TCSTATUS_IXMT_SHIFT 10
#define TCSTATUS_IXMT (1u << TCSTATUS_IXMT_SHIFT)

/* The registers of one thread context. Only the owning thread writes
 * tcstatus; the kernel sets pending when an interrupt waits for it. */
struct hostk_tc {
	unsigned int tcstatus;
	unsigned int pending;
};

__HOSTK_BEGIN_DECLS
/* The registers of the calling thread's context, in a word of the thread's
 * own storage that the kernel's executable defines (read inline, at a fixed
 * offset from the thread pointer); null until the thread has a context. */
extern __thread struct hostk_tc *hostk_tc_registers __attribute__((__tls_model__("initial-exec")));
/* Makes the context of a host thread that entered kernel code on its own. */
struct hostk_tc *hostk_make_tc(void);
/* Takes the interrupts that wait for the calling thread context. */
void hostk_take_pending(void);
__HOSTK_END_DECLS

/* The calling thread's context: the same address for the life of the
 * thread. */
static __inline__ struct hostk_tc *hostk_this_tc(void)
{
	struct hostk_tc *tc = hostk_tc_registers;
	return __builtin_expect(tc != 0, 1) ? tc : hostk_make_tc();
}

static __inline__ unsigned int read_c0_tcstatus(void)
{
	return __atomic_load_n(&hostk_this_tc()->tcstatus, __ATOMIC_RELAXED);
}

static __inline__ void write_c0_tcstatus(unsigned int value)
{
	struct hostk_tc *tc = hostk_this_tc();
	__atomic_store_n(&tc->tcstatus, value, __ATOMIC_RELAXED);
	if (!(value & TCSTATUS_IXMT) && unlikely(__atomic_load_n(&tc->pending, __ATOMIC_ACQUIRE)))
		hostk_take_pending();
}

#endif
