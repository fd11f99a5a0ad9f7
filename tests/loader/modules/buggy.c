/* A client module with the bugs that a debugging kernel must show, one per
 * value of its parameter "bug":
 *   task_null   a task dereferences a null pointer
 *   init_null   init dereferences a null pointer
 *   task_divide a task divides by zero
 *   irq_sleep   init sleeps between OSAL_archIrqLock and OSAL_archIrqUnlock
 *   leak        init allocates a block that nothing frees
 *   ended_task  init starts a task that ends by itself and is never deleted
 *   endless     init starts a task that never ends, and exit leaves it
 *   hung_exit   exit waits for ever on a semaphore that nobody gives */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>

#include "osal.h"

MODULE_LICENSE("GPL");

static char *bug = "none";
module_param(bug, charp, 0);
MODULE_PARM_DESC(bug, "which bug to show");

static int volatile *volatile nowhere;
static int volatile divisor;
static OSAL_SemId never_given;

static int buggy_is(const char *name)
{
	return strcmp(bug, name) == 0;
}

static __attribute__((noinline)) int buggy_deref(void)
{
	return *nowhere;
}

static __attribute__((noinline)) int buggy_divide(int value)
{
	return value / divisor;
}

static OSAL_Int32 buggy_task(void *arg)
{
	(void)arg;
	if (buggy_is("task_null"))
		return buggy_deref();
	if (buggy_is("task_divide"))
		return buggy_divide(42);
	/* A second at a time, so that whoever looks finds it asleep in its
	 * delay: with a tick at a time, a slow machine (qemu) often caught it
	 * between two. */
	if (buggy_is("endless"))
		for (;;)
			OSAL_taskDelay(1000);
	return 7;
}

static __attribute__((noinline)) void buggy_sleep_locked(void)
{
	OSAL_Uint32 key = OSAL_archIrqLock();
	OSAL_taskDelay(10);
	OSAL_archIrqUnlock(key);
}

static int __init buggy_init(void)
{
	printk("buggy: %s\n", bug);
	if (buggy_is("init_null"))
		return buggy_deref();
	if (buggy_is("irq_sleep"))
		buggy_sleep_locked();
	if (buggy_is("leak"))
		return OSAL_memAlloc(24, 0) ? 0 : -1;
	if (buggy_is("task_null") || buggy_is("task_divide") || buggy_is("ended_task") ||
	    buggy_is("endless"))
		return OSAL_taskCreate("buggy_task", 10, 0, buggy_task, 0) ? 0 : -1;
	if (buggy_is("hung_exit"))
		never_given = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	return 0;
}

static void __exit buggy_exit(void)
{
	if (buggy_is("hung_exit"))
		OSAL_semAcquire(never_given, OSAL_WAIT_FOREVER);
	printk("buggy: exit\n");
}

module_init(buggy_init);
module_exit(buggy_exit);
