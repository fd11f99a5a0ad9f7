/* Coprocessor 0 registers: the Count register. The MT registers of a thread
 * context (TCStatus) are in mipsmtregs.h, as on the target. */
#ifndef _HOSTK_ASM_MIPSREGS_H
#define _HOSTK_ASM_MIPSREGS_H

#include "../linux/compiler.h"

__HOSTK_BEGIN_DECLS
/* The Count register (coprocessor 0 register 9). */
unsigned int hostk_read_c0_count(void);
__HOSTK_END_DECLS

static __inline__ unsigned int read_c0_count(void) { return hostk_read_c0_count(); }

#endif
