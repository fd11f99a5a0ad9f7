/* A GPL module that needs nothing but the kernel. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

MODULE_LICENSE("GPL v2");

static int __init gpl_only_init(void)
{
	printk("gpl_only: init\n");
	return 0;
}

static void __exit gpl_only_exit(void)
{
	printk("gpl_only: exit\n");
}

module_init(gpl_only_init);
module_exit(gpl_only_exit);
