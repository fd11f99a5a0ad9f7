/* Has an init function but no exit function: it can never be unloaded. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

static int __init no_exit_init(void)
{
	printk("no_exit: init\n");
	return 0;
}

module_init(no_exit_init);
