// Kernel heap blocks and the byte-area primitives, each a thin layer over one
// kernel primitive. memArg is accepted for compatibility and never looked at.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

// May sleep until memory is available: process context only.
void *OSAL_memAlloc(OSAL_Uint32 size, OSAL_Uint32 /*memArg*/)
{
    return OSAL_kernelAlloc(size);
}
EXPORT_SYMBOL(OSAL_memAlloc);

// The product is formed in 32 bits, as callers are told to keep it.
void *OSAL_memCalloc(OSAL_Uint32 count, OSAL_Uint32 size, OSAL_Uint32 /*memArg*/)
{
    OSAL_Uint32 bytes = count * size;
    void *block = OSAL_memAlloc(bytes, 0);
    if (!block)
        return nullptr;
    memset(block, 0, bytes);
    return block;
}
EXPORT_SYMBOL(OSAL_memCalloc);

OSAL_Status OSAL_memFree(void *block, OSAL_Uint32 /*memArg*/)
{
    if (!block)
        return OSAL_FAIL;
    kfree(block);
    return OSAL_SUCCESS;
}
EXPORT_SYMBOL(OSAL_memFree);

void *OSAL_memSet(void *dst, OSAL_Int32 value, OSAL_Uint32 count)
{
    return memset(dst, value, count);
}
EXPORT_SYMBOL(OSAL_memSet);

// The areas must not overlap.
void *OSAL_memCpy(void *dst, const void *src, OSAL_Uint32 count)
{
    return memcpy(dst, src, count);
}
EXPORT_SYMBOL(OSAL_memCpy);

OSAL_Int32 OSAL_memCmp(const void *a, const void *b, OSAL_Uint32 count)
{
    return memcmp(a, b, count);
}
EXPORT_SYMBOL(OSAL_memCmp);
