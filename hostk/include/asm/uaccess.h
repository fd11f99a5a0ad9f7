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

/* The limit is a field of the current thread's thread_info, read and
 * written in place as on the target: no call into the kernel. */
#define get_fs() (current_thread_info()->addr_limit)
#define set_fs(x) (current_thread_info()->addr_limit = (x))

/* current_thread_info(), after mm_segment_t, which thread_info holds. */
#include "../linux/sched.h"

#endif
