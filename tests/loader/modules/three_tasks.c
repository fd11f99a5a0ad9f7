/* Starts three tasks that each pass their name to a write on a descriptor
 * that is not open, then wait to be deleted (a deleted task's delay fails);
 * init returns once all three have written, and exit deletes them. */
#include <asm/hostk_syscall.h>
#include <asm/unistd.h>
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/string.h>

#include "osal.h"

MODULE_LICENSE("GPL");

#define THREE_TASKS_NOT_OPEN 99

static const char *const three_tasks_names[] = {"alpha", "beta", "gamma"};
static OSAL_TaskId three_tasks_ids[3];
static OSAL_SemId three_tasks_written;

static OSAL_Int32 three_tasks_entry(void *arg)
{
	const char *name = arg;
	long error = 0;

	hostk_syscall(__NR_write, THREE_TASKS_NOT_OPEN, (long)name, (long)strlen(name), 0, &error);
	OSAL_semGive(three_tasks_written);
	while (OSAL_taskDelay(1000) == OSAL_SUCCESS)
		;
	return 0;
}

static void three_tasks_delete(void)
{
	int i;

	for (i = 0; i < 3; i++)
		OSAL_taskDelete(three_tasks_ids[i]);
	OSAL_semDelete(three_tasks_written);
}

static int __init three_tasks_init(void)
{
	int i;

	three_tasks_written = OSAL_semCountCreate(0);
	if (!three_tasks_written)
		return -ENOMEM;
	for (i = 0; i < 3; i++) {
		three_tasks_ids[i] = OSAL_taskCreate(three_tasks_names[i], 10, 0, three_tasks_entry,
						     (void *)three_tasks_names[i]);
		if (!three_tasks_ids[i]) {
			three_tasks_delete();
			return -ENOMEM;
		}
	}
	for (i = 0; i < 3; i++)
		OSAL_semAcquire(three_tasks_written, OSAL_WAIT_FOREVER);
	return 0;
}

static void __exit three_tasks_exit(void)
{
	three_tasks_delete();
}

module_init(three_tasks_init);
module_exit(three_tasks_exit);
