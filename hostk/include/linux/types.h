/* Basic kernel types, built from the compiler's own type macros so that no
 * host header is needed. */
#ifndef _HOSTK_LINUX_TYPES_H
#define _HOSTK_LINUX_TYPES_H

#include "compiler.h"

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#ifdef __LP64__
typedef long ssize_t;
#else
typedef int ssize_t;
#endif
typedef int pid_t;
typedef unsigned int mode_t;
typedef unsigned int gfp_t;

typedef signed char s8;
typedef unsigned char u8;
typedef short s16;
typedef unsigned short u16;
typedef int s32;
typedef unsigned int u32;
typedef long long s64;
typedef unsigned long long u64;

typedef u16 __be16;
typedef u32 __be32;

#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif
#endif

#endif
