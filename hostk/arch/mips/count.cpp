// The Count register.
#include <cstdint>

#include "os/clock.hpp"

#include "asm/mipsregs.h"
#include "linux/module.h"

namespace {

// The core advances Count 700 times a microsecond.
constexpr std::uint32_t kCountPerSecond = 700000000;
constexpr std::uint64_t kCountPerTenNs = 7;

}  // namespace

extern "C" {

// The monotonic clock scaled to the Count rate, taken modulo 2^32: the
// register wraps about every 6.1 seconds. Only the low 32 bits of the
// seconds' ticks count, so they are taken in 32-bit arithmetic.
unsigned int hostk_read_c0_count(void)
{
    hostk::os::MonotonicTime now = hostk::os::monotonic_time();
    std::uint32_t second_ticks = static_cast<std::uint32_t>(now.seconds) * kCountPerSecond;
    auto fraction_ticks = static_cast<std::uint32_t>(now.nanoseconds * kCountPerTenNs / 10);
    return second_ticks + fraction_ticks;
}

}  // extern "C"

EXPORT_SYMBOL(hostk_read_c0_count);
