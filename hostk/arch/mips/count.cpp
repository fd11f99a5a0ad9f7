// The Count register and the time of day.
#include <cstdint>
#include <ctime>

#include "asm/mipsregs.h"
#include "linux/module.h"
#include "linux/time.h"

// Whichever record this is (the host C library's may be seen first), it
// has the kernel's two longs.
static_assert(sizeof(timeval) == 2 * sizeof(long) && sizeof(timeval::tv_usec) == sizeof(long));

namespace {

// The core advances Count 700 times a microsecond.
constexpr std::uint64_t kCountPerSecond = 700000000;
constexpr std::uint64_t kCountPerTenNs = 7;

}  // namespace

extern "C" {

// The monotonic clock scaled to the Count rate, taken modulo 2^32: the
// register wraps about every 6.1 seconds.
unsigned int hostk_read_c0_count(void)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t ticks = static_cast<std::uint64_t>(now.tv_sec) * kCountPerSecond +
                          static_cast<std::uint64_t>(now.tv_nsec) * kCountPerTenNs / 10;
    return static_cast<std::uint32_t>(ticks);
}

// The host's wall clock, whatever it reads (it may be before 1970): tv_nsec
// is 0 to 999999999 even then, so tv_usec is always a valid fraction.
void do_gettimeofday(struct timeval *tv)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = static_cast<long>(now.tv_sec);
    tv->tv_usec = now.tv_nsec / 1000;
}

}  // extern "C"

EXPORT_SYMBOL(hostk_read_c0_count);
EXPORT_SYMBOL(do_gettimeofday);
