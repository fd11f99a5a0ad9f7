// The runner: boots one hosted kernel, runs commands in it as the module
// tools would on the target, and shuts it down. Usable in-process, so that
// tests drive exactly what the hostk program does.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "debug/oops.hpp"

namespace hostk {

// Exit statuses of run().
constexpr int kExitSuccess = 0;
constexpr int kExitCommandFailed = 1;
constexpr int kExitUsage = 2;
// kExitOops (debug/oops.hpp): the kernel oopsed, a fault in kernel code
// (the report and the whole kernel log are on standard error).
// The kernel reported a bug (a "BUG:" line: a context check, a hung task),
// or, with --strict, something was left behind at shutdown.
constexpr int kExitKernelBug = 4;

// args are the words after the program name: options, then commands. What
// the commands print goes to out (the live console too), the tools' error
// messages to err.
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace hostk
