/* The tick counter. */
#ifndef _HOSTK_LINUX_JIFFIES_H
#define _HOSTK_LINUX_JIFFIES_H

#include "compiler.h"

#define HZ 100

__HOSTK_BEGIN_DECLS
unsigned long hostk_jiffies(void);
__HOSTK_END_DECLS

/* Advances HZ times a second and wraps; read it as a value. */
#define jiffies (hostk_jiffies())

/* Compared in 32 bits, the width of jiffies on every host. */
#define time_after(a, b) ((int)((unsigned int)(b) - (unsigned int)(a)) < 0)
#define time_before(a, b) time_after(b, a)

#endif
