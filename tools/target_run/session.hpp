// One run of the real kernel: the disk is packed, qemu-system-mips boots the
// kernel with it, and what the guest's init reports on its control line is
// turned into the commands' output and the run's exit status.
#pragma once

#include <string>

#include "command_line.hpp"

namespace target_run {

// Where the target stage's builds lie (build-target/): the kernel in
// linux/vmlinux, ipv6.ko in linux/net/ipv6/.
struct TargetFiles {
    std::string kernel;
    std::string ipv6_module;
};

// Runs the commands of settings in one boot; the exit status (kExit...).
int run_session(const Settings &settings, const TargetFiles &files);

}  // namespace target_run
