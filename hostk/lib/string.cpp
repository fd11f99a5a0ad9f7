// The kernel's byte and string primitives: the C library's own, exported to
// modules under the kernel's names.
#include <cstring>

#include "linux/module.h"

EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(memcmp);
EXPORT_SYMBOL(strlen);
