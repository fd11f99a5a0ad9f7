/* The hosted kernel's system-call entry: what the "syscall" instruction does
 * on the target, for a call made from kernel code. */
#ifndef _HOSTK_ASM_HOSTK_SYSCALL_H
#define _HOSTK_ASM_HOSTK_SYSCALL_H

#include "../linux/compiler.h"

__HOSTK_BEGIN_DECLS
/* Runs call number for the current task with the register-sized arguments
 * a0..a3. Returns the outcome (v0); *error (a3 on return) is 0 on success and
 * 1 on failure, when the outcome is the positive target error number. */
long hostk_syscall(long number, long a0, long a1, long a2, long a3, long *error);
/* The same call with the outcome reduced as the module's gate reduces it:
 * the result, or -1 when the call failed. The module's gate enters here. */
int hostk_syscall_gate(long number, long a0, long a1, long a2, long a3);
__HOSTK_END_DECLS

#endif
