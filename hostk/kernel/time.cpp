// The time of day.
#include "os/clock.hpp"

#include "linux/module.h"
#include "linux/time.h"

extern "C" {

// The host's wall clock, whatever it reads (it may be before 1970): its
// nanoseconds are 0 to 999999999 even then, so tv_usec is always a valid
// fraction.
void do_gettimeofday(struct timeval *tv)
{
    hostk::os::WallClock now = hostk::os::wall_clock();
    tv->tv_sec = static_cast<long>(now.seconds);
    tv->tv_usec = now.nanoseconds / 1000;
}

}  // extern "C"

EXPORT_SYMBOL(do_gettimeofday);
