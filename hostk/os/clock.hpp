// The host's clocks, in plain types. The one place where the host's clock
// records meet the kernel's is os/clock.cpp: the kernel's side (the Count
// register, do_gettimeofday) sees only this header beside its own, so that
// neither side's struct timeval hides the other's.
#pragma once

#include <cstdint>

namespace hostk::os {

// The host's monotonic clock as it reads, seconds and nanoseconds (0 to
// 999999999) apart: a caller scaling it to another rate spares the 64-bit
// nanosecond count and its division.
struct MonotonicTime {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
};
MonotonicTime monotonic_time();

// The host's wall clock, whatever it reads (it may be before 1970):
// nanoseconds are 0 to 999999999 even then.
struct WallClock {
    long long seconds;
    long nanoseconds;
};
WallClock wall_clock();

}  // namespace hostk::os
