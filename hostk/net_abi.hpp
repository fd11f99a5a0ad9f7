// The socket layer's own code beside the target's socket constants
// (target::kAF_INET and the rest come from abi.hpp, from asm/socket_table.h).
#pragma once

#include "arch/mips/abi.hpp"

namespace target {

// The kernel's own code for "interrupted, restart the call": never reaches a
// user process, but a kernel caller of the socket layer sees it as it is.
inline constexpr int kERESTARTSYS = 512;

}  // namespace target
