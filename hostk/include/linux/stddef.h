/*
 * Supplies offsetof through the compiler's builtin unless a macro already defines it.
 */
#ifndef _HOSTK_LINUX_STDDEF_H
#define _HOSTK_LINUX_STDDEF_H
#include "types.h"
#ifndef offsetof
#define offsetof(type, member) __builtin_offsetof(type, member)
#endif
#endif
