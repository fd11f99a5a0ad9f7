// Random octets from the kernel's non-blocking pool.
#include <linux/module.h>
#include <linux/random.h>

#include <osal.h>

void OSAL_randomGetOctets(void *dst, OSAL_Int32 count)
{
    get_random_bytes(dst, count);
}
EXPORT_SYMBOL(OSAL_randomGetOctets);
