/* File mode bits and the modes of the access call (asm/stat.h). The host C
 * library includes a "linux/stat.h" of its own from <sys/stat.h>; from this
 * one it gets nothing, so the hosted kernel never sees the target's names. */
#ifndef _SYS_STAT_H
#include "../asm/stat.h"
#endif
