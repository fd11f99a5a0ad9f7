// The runner: boots one hosted kernel, runs commands in it as the module
// tools would on the target, and shuts it down. Usable in-process, so that
// tests drive exactly what the hostk program does.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace hostk {

// Exit statuses of run().
constexpr int kExitSuccess = 0;
constexpr int kExitCommandFailed = 1;
constexpr int kExitUsage = 2;

// args are the words after the program name: options, then commands. What
// the commands print goes to out (the live console too), the tools' error
// messages to err.
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace hostk
