/* A module with an int and a string parameter; it logs both at init and the
 * string again at exit, when the text must still be there. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/stat.h>

MODULE_LICENSE("GPL");

static int count = 7;
module_param(count, int, S_IRUGO);
MODULE_PARM_DESC(count, "how many");

static char *label = "none";
module_param(label, charp, 0);
MODULE_PARM_DESC(label, "what to call it");

static int __init params_init(void)
{
	printk("params: count=%d label=%s\n", count, label);
	return 0;
}

static void __exit params_exit(void)
{
	printk("params: exit label=%s\n", label);
}

module_init(params_init);
module_exit(params_exit);
