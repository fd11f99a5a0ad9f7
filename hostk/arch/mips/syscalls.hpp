// The handlers of the system calls that hostk carries, hostk::sys_NAME, one
// for each row of asm/unistd_table.h; each subsystem defines its own. A
// handler takes the register-sized arguments and returns the result, or a
// negative target error number.
#pragma once

namespace hostk {

#define __HOSTK_SYSCALL(name, index, args, returns) long sys_##name(long a0, long a1, long a2, long a3);
#include "asm/unistd_table.h"
#undef __HOSTK_SYSCALL

// Whether a handler's result is an error: -4095 to -1, the range that the
// target's exception return marks with its error flag.
constexpr bool is_error_result(long result) { return result < 0 && result >= -4095; }

// A result as the module's gate reduces it: the outcome, or -1 for an error.
constexpr int gate_result(long result) { return is_error_result(result) ? -1 : static_cast<int>(result); }

// read and write with their results in the gate's form, made in the frame
// that makes the host's transfer (hostk_syscall_gate).
int gate_read(long fd, long buf, long count);
int gate_write(long fd, long buf, long count);

}  // namespace hostk
