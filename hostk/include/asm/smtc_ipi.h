/* Inter-processor interrupts between the thread contexts of the SMTC
 * configuration. */
#ifndef _HOSTK_ASM_SMTC_IPI_H
#define _HOSTK_ASM_SMTC_IPI_H

#include "../linux/compiler.h"

__HOSTK_BEGIN_DECLS
/* Re-posts to the calling thread context the inter-processor interrupts
 * that were deferred while it was interrupt exempt; they are taken as soon
 * as IXMT is clear (at once, if it is clear now). */
void smtc_ipi_replay(void);
__HOSTK_END_DECLS

#endif
