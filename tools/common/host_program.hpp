// Host programs that a run starts beside its kernel (the exec command of
// hostk and of target-run).
#pragma once

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

namespace host_program {

// Starts ARGS (the program, found on PATH, and its arguments) with a plain
// signal state: nothing blocked, and the signals the runner handles itself
// (OWN_SIGNALS) back at their defaults. 0 with the child's pid, or the
// error of posix_spawnp.
int spawn(const std::vector<std::string> &args, std::initializer_list<int> own_signals, pid_t &child);

// How a child that did not exit 0 ended, from its wait status: "exited
// with status N" or "ended by signal N".
std::string how_it_ended(int status);

}  // namespace host_program
