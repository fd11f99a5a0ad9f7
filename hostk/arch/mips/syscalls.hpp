// The handlers of the system calls that hostk carries, hostk::sys_NAME, one
// for each row of asm/unistd_table.h; each subsystem defines its own. A
// handler takes the register-sized arguments and returns the result, or a
// negative target error number.
#pragma once

namespace hostk {

#define __HOSTK_SYSCALL(name, index, args, returns) long sys_##name(long a0, long a1, long a2, long a3);
#include "asm/unistd_table.h"
#undef __HOSTK_SYSCALL

}  // namespace hostk
