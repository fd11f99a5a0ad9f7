/* File status flags and fcntl commands, with the target's values, for
 * modules. The hosted kernel sees them as target::kNAME
 * (hostk/arch/mips/abi.hpp). */
#ifndef _HOSTK_ASM_FCNTL_H
#define _HOSTK_ASM_FCNTL_H

#define __HOSTK_OPEN_FLAG(name, value) name = value,
enum __hostk_open_flag {
#include "fcntl_table.h"
};
#undef __HOSTK_OPEN_FLAG

#define O_NDELAY O_NONBLOCK

#define __HOSTK_FCNTL_CMD(name, value) name = value,
enum __hostk_fcntl_cmd {
#include "fcntl_cmd_table.h"
};
#undef __HOSTK_FCNTL_CMD

#endif
