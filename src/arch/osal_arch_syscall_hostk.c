/* The system-call gate for the hosted kernel: enters its system-call entry
 * from kernel code for the current thread, as the target's "syscall"
 * instruction does (osal_arch_syscall_mips.S), and reduces the outcome to the
 * result or -1. */
#include <asm/hostk_syscall.h>

#include "osal_internal.h"

OSAL_Int32 OSAL_syscall3(OSAL_Int32 number, long arg0, long arg1, long arg2)
{
    long result = hostk_syscall_result(number, arg0, arg1, arg2, 0);
    /* -4095 to -1: the error flag on the target. */
    if (result < 0 && result >= -4095)
        return -1;
    return (OSAL_Int32)result;
}
