#ifndef _HOSTK_LINUX_STRING_H
#define _HOSTK_LINUX_STRING_H

#include "types.h"

__HOSTK_BEGIN_DECLS
void *memset(void *s, int c, size_t n) __HOSTK_NOTHROW;
void *memcpy(void *dest, const void *src, size_t n) __HOSTK_NOTHROW;
void *memmove(void *dest, const void *src, size_t n) __HOSTK_NOTHROW;
int memcmp(const void *a, const void *b, size_t n) __HOSTK_NOTHROW;
size_t strlen(const char *s) __HOSTK_NOTHROW;
__HOSTK_END_DECLS

/* The target's 32-bit MIPS kernel has these three inline (in assembly), so
 * a module calls no kernel function for them. */

/* Copies src up to and including its NUL, at most n bytes. Unlike the C
 * library's, the rest of dest is left as it was. */
static __inline__ char *strncpy(char *dest, const char *src, size_t n)
{
	char *out = dest;
	while (n-- > 0 && (*out++ = *src++) != '\0')
		;
	return dest;
}

/* Bytes compare as unsigned: < 0, 0 or > 0 as a sorts before, with or
 * after b. */
static __inline__ int strcmp(const char *a, const char *b)
{
	const unsigned char *x = (const unsigned char *)a;
	const unsigned char *y = (const unsigned char *)b;
	while (*x && *x == *y) {
		++x;
		++y;
	}
	return *x - *y;
}

/* The same over at most n bytes. */
static __inline__ int strncmp(const char *a, const char *b, size_t n)
{
	const unsigned char *x = (const unsigned char *)a;
	const unsigned char *y = (const unsigned char *)b;
	for (; n > 0; --n, ++x, ++y) {
		if (*x != *y || !*x)
			return *x - *y;
	}
	return 0;
}

#endif
