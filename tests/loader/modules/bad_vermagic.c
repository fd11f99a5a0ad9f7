/* Built with another kernel's version stamp (see CMakeLists.txt). */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

static int __init bad_vermagic_init(void)
{
	printk("bad_vermagic: init\n");
	return 0;
}

module_init(bad_vermagic_init);
