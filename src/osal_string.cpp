// Bounded formatted strings.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

// The kernel formatter's result unchanged: the length of the complete text,
// also when the buffer was too small for it.
OSAL_Int32 OSAL_snprintf(char *buf, OSAL_Uint32 size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buf, size, format, args);
    va_end(args);
    return length;
}
EXPORT_SYMBOL(OSAL_snprintf);
