// The release of the processor-specific layer: global in the module, not
// exported.
#include "osal_internal.h"

extern "C" const char Vorlix_Release_OSAL_ARCH[] = "+Vorlix+ OSAL_ARCH untagged_release";
