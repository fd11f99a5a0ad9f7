/* File mode bits, and the modes of the access call, with the target's
 * values, for modules. The hosted kernel sees them as target::kNAME
 * (hostk/arch/mips/abi.hpp). */
#ifndef _HOSTK_ASM_STAT_H
#define _HOSTK_ASM_STAT_H

#define __HOSTK_MODE(name, value) name = value,
enum __hostk_mode {
#include "stat_table.h"
};
#undef __HOSTK_MODE

#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)

#define __HOSTK_ACCESS(name, value) name = value,
enum __hostk_access_mode {
#include "access_table.h"
};
#undef __HOSTK_ACCESS

#endif
