/* The system-call gate for the hosted kernel: enters its system-call entry
 * from kernel code for the current thread, as the target's "syscall"
 * instruction does (osal_arch_syscall_mips.S). The entry reduces the outcome
 * to the result or -1 itself, so that the gate is a jump to it and keeps no
 * frame across the call. */
#include <asm/hostk_syscall.h>

#include "osal_internal.h"

OSAL_Int32 OSAL_syscall3(OSAL_Int32 number, long arg0, long arg1, long arg2)
{
    return hostk_syscall_gate(number, arg0, arg1, arg2, 0);
}
