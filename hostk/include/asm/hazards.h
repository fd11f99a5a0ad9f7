/* Hazard barriers. */
#ifndef _HOSTK_ASM_HAZARDS_H
#define _HOSTK_ASM_HAZARDS_H

#include "../linux/compiler.h"

/* Execution hazard barrier: a coprocessor 0 register just written (TCStatus)
 * is in force for every later instruction. Here that means no memory access
 * may move across it. */
static __inline__ void _ehb(void) { barrier(); }

#endif
