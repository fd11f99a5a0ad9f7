/* Needs synchronize_rcu, which the target kernel exports to GPL-compatible
 * modules only. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

MODULE_LICENSE("Dual BSD/GPL");

void synchronize_rcu(void);

static int __init gpl_import_init(void)
{
	synchronize_rcu();
	printk("gpl_import: init\n");
	return 0;
}

module_init(gpl_import_init);
