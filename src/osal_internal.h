/* Symbols that are global in the module but not exported: only the module's
 * own code uses them, and the loader refuses clients that refer to them. C
 * and C++: the hosted kernel's gate is C. */
#ifndef OSAL_INTERNAL_H
#define OSAL_INTERNAL_H

#include <osal.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Issues system call number (MIPS o32 numbering) with three register-sized
 * arguments from kernel code for the current thread; returns the call's
 * result, or -1 for every failure (the error number is dropped). */
OSAL_Int32 OSAL_syscall3(OSAL_Int32 number, long arg0, long arg1, long arg2);

/* OSAL_SUCCESS when the identifier is zero or more; only its sign is looked at. */
OSAL_Status OSAL_netIsSocketIdValid(const OSAL_NetSockId *sockId);

extern const char Vorlix_Release_OSAL_ARCH[];

#ifdef __cplusplus
} /* extern "C" */

/* The number of a diagnostic line, which people and scripts know the line
 * by: it must be the number of the line that this stands on, and the
 * compiler checks that, so that an edit above the statement cannot move the
 * line in the log unnoticed. */
#define OSAL_LOG_LINE(line) _OSAL_logLine<__LINE__, line>()

template <int kActual, int kKnown> constexpr int _OSAL_logLine()
{
    static_assert(kActual == kKnown, "a diagnostic line moved: log readers know it by its number");
    return kKnown;
}
#endif

#endif
