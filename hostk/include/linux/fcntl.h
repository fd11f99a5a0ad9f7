/* File status flags and fcntl commands. */
#ifndef _HOSTK_LINUX_FCNTL_H
#define _HOSTK_LINUX_FCNTL_H

#include "../asm/fcntl.h"

#endif
