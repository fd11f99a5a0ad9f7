// The shutdown report: what clients left in the kernel (shutdown_report.cpp).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <sys/types.h>

namespace hostk {

// What was there already when the commands began.
struct Baseline {
    std::uint64_t block_generation = 0;
    std::set<pid_t> tasks;
    std::set<int> kernel_fds;  // in the kernel's initial file table
    long files = 0;
};

Baseline take_baseline();
// Writes each kernel block still allocated (size, allocating call site),
// each task left (pid, name, state, what it waits on) and each file left
// open (its path) since the baseline, as "hostk: " lines to err. The
// kernel's own threads are not counted. True when anything was left.
bool report_leftovers(const Baseline &baseline, std::ostream &err);

}  // namespace hostk
