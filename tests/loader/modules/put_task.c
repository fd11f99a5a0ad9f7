/* Takes and drops a reference on a task, as a proprietary module. On the
 * target put_task_struct is inline and calls __put_task_struct, which the
 * kernel does not export: the loader must refuse the module. */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/sched.h>

MODULE_LICENSE("Proprietary");

static int __init put_task_init(void)
{
	struct task_struct *task = current;

	get_task_struct(task);
	put_task_struct(task);
	return 0;
}

module_init(put_task_init);
