// The host side of time: the host's clocks read into plain types.
#include "os/clock.hpp"

#include <ctime>

namespace hostk::os {

MonotonicTime monotonic_time()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

WallClock wall_clock()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<long long>(now.tv_sec), now.tv_nsec};
}

}  // namespace hostk::os
