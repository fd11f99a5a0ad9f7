// The target's constants as the hosted kernel sees them, beside the host's:
// target::kEINTR is the MIPS number, EINTR the host's. Translation between
// the two happens in abi.cpp and nowhere else, from the tables in
// hostk/include/asm/*_table.h that also give the modules their headers.
#pragma once

#include <span>
#include <string_view>

namespace target {

#define __HOSTK_ERRNO(name, value, text) inline constexpr int k##name = value;
#define __HOSTK_KERNEL_ERRNO(name, value, text) inline constexpr int k##name = value;
#include "asm/errno_table.h"
#undef __HOSTK_KERNEL_ERRNO
#undef __HOSTK_ERRNO

inline constexpr int kNR_Linux = 4000;
#define __HOSTK_SYSCALL(name, index, args, returns) inline constexpr int kNR_##name = kNR_Linux + index;
#include "asm/unistd_table.h"
#undef __HOSTK_SYSCALL

#define __HOSTK_OPEN_FLAG(name, value) inline constexpr unsigned k##name = value;
#include "asm/fcntl_table.h"
#undef __HOSTK_OPEN_FLAG

#define __HOSTK_FCNTL_CMD(name, value) inline constexpr int k##name = value;
#include "asm/fcntl_cmd_table.h"
#undef __HOSTK_FCNTL_CMD

#define __HOSTK_MODE(name, value) inline constexpr unsigned k##name = value;
#include "asm/stat_table.h"
#undef __HOSTK_MODE

#define __HOSTK_ACCESS(name, value) inline constexpr int k##name = value;
#include "asm/access_table.h"
#undef __HOSTK_ACCESS

#define __HOSTK_SCHED_POLICY(name, value) inline constexpr int k##name = value;
#include "asm/sched_table.h"
#undef __HOSTK_SCHED_POLICY

#define __HOSTK_AF(name, value) inline constexpr int k##name = value;
#define __HOSTK_SOCK_TYPE(name, value) inline constexpr int k##name = value;
#define __HOSTK_IPPROTO(name, value) inline constexpr int k##name = value;
#define __HOSTK_SOL(name, value) inline constexpr int k##name = value;
#define __HOSTK_SOCKOPT(level, name, value) inline constexpr int k##name = value;
#define __HOSTK_MSG(name, value) inline constexpr unsigned k##name = value;
#include "asm/socket_table.h"
#undef __HOSTK_AF
#undef __HOSTK_SOCK_TYPE
#undef __HOSTK_IPPROTO
#undef __HOSTK_SOL
#undef __HOSTK_SOCKOPT
#undef __HOSTK_MSG

}  // namespace target

namespace hostk {

// The target error number for a host one (EIO for one the target lacks), and
// the other way round (EINVAL for a number the host lacks).
int target_errno(int host_errno);
int host_errno(int target_errno);
// The failure of the host call just made (its errno) as a kernel call
// returns it: the negative target error number.
long host_error();
// The C library's text for a target error number ("Unknown error" else).
const char *target_strerror(int target_errno);
// The symbolic name ("EAGAIN"), or nullptr; and the number for a name, or 0.
const char *target_errno_name(int target_errno);
int target_errno_by_name(std::string_view name);

// File status flags: access mode and the flags both sides know; the others
// are dropped, as Linux ignores flags it does not know.
unsigned host_open_flags(unsigned target_flags);
unsigned target_open_flags(unsigned host_flags);
// File type and permission bits.
unsigned host_mode(unsigned target_mode);
unsigned target_mode(unsigned host_mode);
// F_OK or a set of R_OK, W_OK, X_OK.
int host_access_mode(int target_mode);

// The socket layer's numbers; -1 for a value that the table does not know.
int host_af(int target_af);
int target_af(int host_af);
int host_socktype(int target_type);
int target_socktype(int host_type);
int host_protocol(int target_protocol);
int target_protocol(int host_protocol);
int host_sockopt_level(int target_level);
int host_sockopt_name(int target_level, int target_name);
unsigned host_msg_flags(unsigned target_flags);
unsigned target_msg_flags(unsigned host_flags);

// The names of the target's constants by kind, for tracing.
struct AbiName {
    const char *name;
    long value;
};
enum class AbiKind {
    open_flag,
    fcntl_cmd,
    mode,
    access,
    sched_policy,
    af,
    sock_type,
    protocol,
    sockopt_level,
    msg_flag,
};
std::span<const AbiName> target_names(AbiKind kind);
// An option's name at its level ("SO_REUSEADDR"), or nullptr.
const char *target_sockopt_name(int target_level, int target_name);

}  // namespace hostk
