// Files reached by path inside the kernel's root, and the standard streams
// of user processes.
#pragma once

#include "fs/file_table.hpp"

namespace hostk {

// A file opened by path. Its host descriptor is always non-blocking: a
// blocking transfer waits with wait_host_fd, so a signal can end it.
extern const file_ops path_file_ops;
// A standard stream that a user process shares with the host process. Its
// host descriptor stays as the host has it, so every transfer first waits
// until the descriptor is ready.
extern const file_ops shared_stream_ops;

// Process-wide set-up at boot: a write on a FIFO without readers fails with
// EPIPE instead of ending the host process.
void fs_boot();

}  // namespace hostk
