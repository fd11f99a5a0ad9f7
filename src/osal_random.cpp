// Random octets from the kernel's non-blocking pool.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

void OSAL_randomGetOctets(void *dst, OSAL_Int32 count)
{
    get_random_bytes(dst, count);
}
EXPORT_SYMBOL(OSAL_randomGetOctets);
