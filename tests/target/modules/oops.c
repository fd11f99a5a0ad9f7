/* Its init reads through a null pointer: the kernel oopses in the insmod
 * process, which ends, and goes on. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

static int *volatile nowhere;

static int __init oops_init(void)
{
	printk("oops: reading address 0\n");
	return *nowhere;
}

module_init(oops_init);
