/* Compiler helpers shared by every hosted kernel header. */
#ifndef _HOSTK_LINUX_COMPILER_H
#define _HOSTK_LINUX_COMPILER_H

#ifdef __cplusplus
#define __HOSTK_BEGIN_DECLS extern "C" {
#define __HOSTK_END_DECLS }
#else
#define __HOSTK_BEGIN_DECLS
#define __HOSTK_END_DECLS
#endif

/* Declarations that the host C library makes too carry its exception
 * specifier, so that the hosted kernel may see both. */
#ifdef __cplusplus
#define __HOSTK_NOTHROW noexcept(true)
#else
#define __HOSTK_NOTHROW
#endif

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

/* Address-space markers: documentation only, as without sparse. */
#define __user
#define __kernel

#define __used __attribute__((__used__))
#define __section(s) __attribute__((__section__(s)))
#define __aligned(n) __attribute__((__aligned__(n)))

/* Keeps the compiler from moving memory accesses across this point. */
#define barrier() __asm__ __volatile__("" ::: "memory")

#define __HOSTK_CAT2(a, b) a##b
#define __HOSTK_CAT(a, b) __HOSTK_CAT2(a, b)
#define __HOSTK_UNIQUE(prefix) __HOSTK_CAT(prefix, __LINE__)

#endif
