/* The time of day. */
#ifndef _HOSTK_LINUX_TIME_H
#define _HOSTK_LINUX_TIME_H

#include "compiler.h"

/* Seconds and microseconds since 1970-01-01 00:00:00 UTC, both long as on
 * the target. */
struct timeval {
	long tv_sec;
	long tv_usec;
};

__HOSTK_BEGIN_DECLS
/* The wall clock; tv_usec is always 0 to 999999. Never sleeps. */
void do_gettimeofday(struct timeval *tv);
__HOSTK_END_DECLS

#endif
