// Log lines in the kernel log.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

namespace {

// The formatter's bound: 254 characters of text and the NUL fit the buffer.
constexpr int kLogBufferSize = 256;
constexpr int kLogBound = 255;

}  // namespace

// Formats into a buffer on the caller's stack and writes it with one newline
// added, at the kernel's default level. Allocates nothing and never sleeps,
// so it may be called in any context.
OSAL_Status OSAL_logMsg(const char *format, ...)
{
    char text[kLogBufferSize];
    text[0] = '\0';
    va_list args;
    va_start(args, format);
    vsnprintf(text, kLogBound, format, args);
    va_end(args);
    printk("%s\n", text);
    return OSAL_SUCCESS;
}
EXPORT_SYMBOL(OSAL_logMsg);
