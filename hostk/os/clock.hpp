// The host's clocks, in plain types. The one place where the host's clock
// records meet the kernel's is os/clock.cpp: the kernel's side (the Count
// register, do_gettimeofday) sees only this header beside its own, so that
// neither side's struct timeval hides the other's.
#pragma once

#include <cstdint>

namespace hostk::os {

// Nanoseconds of the host's monotonic clock.
std::uint64_t monotonic_ns();

// The host's wall clock, whatever it reads (it may be before 1970):
// nanoseconds are 0 to 999999999 even then.
struct WallClock {
    long long seconds;
    long nanoseconds;
};
WallClock wall_clock();

}  // namespace hostk::os
