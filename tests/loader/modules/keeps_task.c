/* Starts a task that opens a file in the kernel's table and never ends, and
 * lets both stay when it is unloaded, as a careless client would. */
#include <asm/hostk_syscall.h>
#include <asm/unistd.h>
#include <linux/errno.h>
#include <asm/fcntl.h>
#include <linux/init.h>
#include <linux/module.h>

#include "osal.h"

MODULE_LICENSE("GPL");

static OSAL_Int32 keeps_task_entry(void *arg)
{
	long error = 0;
	hostk_syscall(__NR_open, (long)"/", O_RDONLY, 0, 0, &error);
	OSAL_semGive((OSAL_SemId)arg);
	for (;;)
		OSAL_taskDelay(1000);
	return 0;
}

/* Returns once the file is open. */
static int __init keeps_task_init(void)
{
	OSAL_SemId opened = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	int result = -ENOMEM;
	if (opened && OSAL_taskCreate("keeper", 1, 0, keeps_task_entry, opened))
		result = OSAL_semAcquire(opened, OSAL_WAIT_FOREVER) == OSAL_SUCCESS ? 0 : -EINTR;
	OSAL_semDelete(opened);
	return result;
}

static void __exit keeps_task_exit(void)
{
}

module_init(keeps_task_init);
module_exit(keeps_task_exit);
