// The target's constants as the hosted kernel sees them, beside the host's:
// target::kEINTR is the MIPS number, EINTR the host's. Translation between
// the two happens here and nowhere else.
#pragma once

namespace target {

#define __HOSTK_ERRNO(name, value, text) inline constexpr int k##name = value;
#include "asm/errno_table.h"
#undef __HOSTK_ERRNO

inline constexpr int kNR_Linux = 4000;
#define __HOSTK_SYSCALL(name, index) inline constexpr int kNR_##name = kNR_Linux + index;
#include "asm/unistd_table.h"
#undef __HOSTK_SYSCALL

inline constexpr unsigned kO_ACCMODE = 03;
inline constexpr unsigned kO_RDONLY = 00;
inline constexpr unsigned kO_WRONLY = 01;
inline constexpr unsigned kO_RDWR = 02;
inline constexpr unsigned kO_NONBLOCK = 0x80;

}  // namespace target

namespace hostk {

// The target error number for a host one (EIO for one the target lacks), and
// the other way round (EINVAL for a number the host lacks).
int target_errno(int host_errno);
int host_errno(int target_errno);
// The C library's text for a target error number ("Unknown error N" else).
const char *target_strerror(int target_errno);

}  // namespace hostk
