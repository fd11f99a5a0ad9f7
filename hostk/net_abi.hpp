// The target's socket constants as the hosted kernel sees them: target::kAF_INET
// is the MIPS number, AF_INET the host's. Only net_host.cpp sees both and
// translates.
#pragma once

namespace target {

#define __HOSTK_SOCKET(name, value) inline constexpr int k##name = value;
#include "asm/socket_table.h"
#undef __HOSTK_SOCKET

// The kernel's own code for "interrupted, restart the call": never reaches a
// user process, but a kernel caller of the socket layer sees it as it is.
inline constexpr int kERESTARTSYS = 512;

}  // namespace target
