/* The address limit: which addresses a kernel entry accepts where it expects
 * memory of the calling process. */
#ifndef _HOSTK_ASM_UACCESS_H
#define _HOSTK_ASM_UACCESS_H

#include "../linux/types.h"

typedef struct {
	unsigned long seg;
} mm_segment_t;

/* The kernel segment admits every address; the user segment only the user
 * memory of the calling process. */
#define KERNEL_DS ((mm_segment_t){0UL})
#define USER_DS ((mm_segment_t){1UL})
#define segment_eq(a, b) ((a).seg == (b).seg)

__HOSTK_BEGIN_DECLS
mm_segment_t get_fs(void);
void set_fs(mm_segment_t seg);
__HOSTK_END_DECLS

#endif
