// The release of the portable layer, which clients read as an external
// constant character array.
#include <osal.h>

#include "kernel/osal_kernel_module.h"

const char Vorlix_Release_OSAL_KERNEL[] = "+Vorlix+ OSAL_KERNEL untagged_release";
EXPORT_SYMBOL(Vorlix_Release_OSAL_KERNEL);
