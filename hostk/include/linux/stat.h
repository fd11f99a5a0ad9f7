/* File mode bits and the modes of the access call (asm/stat.h). The host C
 * library includes a "linux/stat.h" of its own from <sys/stat.h>; from this
 * one it gets nothing, so the hosted kernel never sees the target's names. */
#ifndef _SYS_STAT_H
#include "../asm/stat.h"
/* Permission groups, as module parameters use them. */
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#endif
