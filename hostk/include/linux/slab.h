/* The general-purpose kernel heap. */
#ifndef _HOSTK_LINUX_SLAB_H
#define _HOSTK_LINUX_SLAB_H

#include "types.h"

/* Allocation flags: only whether the caller may sleep matters here. */
/* An allocation that may sleep (for memory to be freed). */
#define __GFP_WAIT 0x10u
#define GFP_ATOMIC 0x20u
#define GFP_KERNEL 0xd0u

__HOSTK_BEGIN_DECLS
void *__kmalloc(size_t size, gfp_t flags);
void *__kzalloc(size_t size, gfp_t flags);
/* Gives a block back; NULL is ignored. Never sleeps. */
void kfree(const void *block);
__HOSTK_END_DECLS

/* Returns a block of at least size bytes, or NULL. With GFP_KERNEL it may
 * sleep, so it belongs to process context. Inline as on the target, where a
 * size known at compile time goes straight to its size's cache instead (an
 * export as well). */
static __inline__ void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
/* The same, filled with zeros. */
static __inline__ void *kzalloc(size_t size, gfp_t flags) { return __kzalloc(size, flags); }

#endif
