// The Count register.
#include <cstdint>

#include "os/clock.hpp"

#include "asm/mipsregs.h"
#include "linux/module.h"

namespace {

// The core advances Count 700 times a microsecond.
constexpr std::uint64_t kCountPerSecond = 700000000;
constexpr std::uint64_t kCountPerTenNs = 7;
constexpr std::uint64_t kNsPerSecond = 1000000000;

}  // namespace

extern "C" {

// The monotonic clock scaled to the Count rate, taken modulo 2^32: the
// register wraps about every 6.1 seconds.
unsigned int hostk_read_c0_count(void)
{
    std::uint64_t now = hostk::os::monotonic_ns();
    std::uint64_t ticks = now / kNsPerSecond * kCountPerSecond + now % kNsPerSecond * kCountPerTenNs / 10;
    return static_cast<std::uint32_t>(ticks);
}

}  // extern "C"

EXPORT_SYMBOL(hostk_read_c0_count);
