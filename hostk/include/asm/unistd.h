/* System-call numbers of the MIPS o32 ABI, for modules. The hosted kernel's
 * own sources see them as target::kNR_name (hostk/arch/mips/abi.hpp). */
#ifndef _HOSTK_ASM_UNISTD_H
#define _HOSTK_ASM_UNISTD_H

#define __NR_Linux 4000

#define __HOSTK_SYSCALL(name, index, args, returns) __NR_##name = __NR_Linux + index,
enum __hostk_syscall_number {
#include "unistd_table.h"
};
#undef __HOSTK_SYSCALL

#endif
