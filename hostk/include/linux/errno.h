#ifndef _HOSTK_LINUX_ERRNO_H
#define _HOSTK_LINUX_ERRNO_H
#include "../asm/errno.h"
#endif
