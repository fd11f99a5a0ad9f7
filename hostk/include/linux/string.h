#ifndef _HOSTK_LINUX_STRING_H
#define _HOSTK_LINUX_STRING_H

#include "types.h"

__HOSTK_BEGIN_DECLS
void *memset(void *s, int c, size_t n) __HOSTK_NOTHROW;
void *memcpy(void *dest, const void *src, size_t n) __HOSTK_NOTHROW;
void *memmove(void *dest, const void *src, size_t n) __HOSTK_NOTHROW;
int memcmp(const void *a, const void *b, size_t n) __HOSTK_NOTHROW;
size_t strlen(const char *s) __HOSTK_NOTHROW;
int strcmp(const char *a, const char *b) __HOSTK_NOTHROW;
int strncmp(const char *a, const char *b, size_t n) __HOSTK_NOTHROW;
char *strncpy(char *dest, const char *src, size_t n) __HOSTK_NOTHROW;
__HOSTK_END_DECLS

#endif
