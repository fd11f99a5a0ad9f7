// The time of day.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

// now must point to a writable record, as it is not checked; the only status returned is
// OSAL_SUCCESS.
OSAL_Status OSAL_selectGetTime(OSAL_SelectTimeval *now)
{
    long sec, usec;

    OSAL_kernelGetTimeOfDay(&sec, &usec);
    now->usec = usec;
    now->sec = sec;
    return OSAL_SUCCESS;
}
EXPORT_SYMBOL(OSAL_selectGetTime);
