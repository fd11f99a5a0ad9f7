/* Error numbers of the MIPS target, for modules. The hosted kernel's own
 * sources never include this file: they see these numbers as target::kNAME
 * (hostk/arch/mips/abi.hpp), beside the host's. */
#ifndef _HOSTK_ASM_ERRNO_H
#define _HOSTK_ASM_ERRNO_H

#define __HOSTK_ERRNO(name, value, text) name = value,
enum __hostk_errno {
#include "errno_table.h"
};
#undef __HOSTK_ERRNO

#define EWOULDBLOCK EAGAIN

#endif
