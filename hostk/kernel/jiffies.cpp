// jiffies: HZ ticks a second from the host's monotonic clock, 32 bits wide
// as on the target, so that they wrap at 2^32 on every host.
#include <atomic>

#include "kernel/jiffies.hpp"

#include "linux/jiffies.h"
#include "linux/module.h"

namespace {

constexpr long long kNsPerTick = 1000000000LL / hostk::kHz;

// Negative until the clock starts, by jiffies_boot or by the first reader.
std::atomic<long long> boot_ns{-1};
std::atomic<std::uint32_t> boot_jiffies{hostk::kInitialJiffies};

long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long boot_moment()
{
    long long boot = boot_ns.load(std::memory_order_acquire);
    if (boot >= 0)
        return boot;
    long long unset = -1;
    long long now = monotonic_ns();
    // When two first readers race, one stores its moment; the loser's failed exchange loads that
    // moment into unset, so both return the same start.
    return boot_ns.compare_exchange_strong(unset, now, std::memory_order_acq_rel) ? now : unset;
}

std::uint64_t ticks_since_boot() { return static_cast<std::uint64_t>((monotonic_ns() - boot_moment()) / kNsPerTick); }

}  // namespace

namespace hostk {

void jiffies_boot(std::uint32_t initial)
{
    boot_jiffies.store(initial, std::memory_order_relaxed);
    boot_ns.store(monotonic_ns(), std::memory_order_release);
}

timespec jiffies_to_monotonic(unsigned long value)
{
    std::uint64_t now_ticks = ticks_since_boot();
    std::uint32_t now = static_cast<std::uint32_t>(boot_jiffies.load(std::memory_order_relaxed) + now_ticks);
    // A value already passed is due now.
    std::int32_t ahead = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - now);
    // The signed 32-bit difference works across the wrap: with now 0xFFFFFFFE, value 3 is 5 ticks
    // ahead, while 0xFFFFFFF0 gives -14 and becomes 0.
    if (ahead < 0)
        ahead = 0;
    // Counted from boot, not from now, so the moment falls on a tick edge: 5 ahead at tick 12 is
    // boot plus 170 ms.
    long long at = boot_moment() + static_cast<long long>(now_ticks + static_cast<std::uint64_t>(ahead)) * kNsPerTick;
    return timespec{static_cast<time_t>(at / 1000000000LL), static_cast<long>(at % 1000000000LL)};
}

}  // namespace hostk

extern "C" unsigned long hostk_jiffies(void)
{
    // The cast wraps the sum even where unsigned long has 64 bits: 4294937296 plus 30000 ticks
    // gives 0.
    return static_cast<std::uint32_t>(boot_jiffies.load(std::memory_order_relaxed) + ticks_since_boot());
}

EXPORT_SYMBOL(hostk_jiffies);
