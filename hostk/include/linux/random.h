#ifndef _HOSTK_LINUX_RANDOM_H
#define _HOSTK_LINUX_RANDOM_H

#include "types.h"

__HOSTK_BEGIN_DECLS
/* Fills buf with nbytes octets from the non-blocking pool. Never sleeps. */
void get_random_bytes(void *buf, int nbytes);
__HOSTK_END_DECLS

#endif
