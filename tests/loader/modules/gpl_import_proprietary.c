/* gpl_import with a licence that is not GPL-compatible: the loader must
 * refuse it synchronize_rcu. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

MODULE_LICENSE("Proprietary");

void synchronize_rcu(void);

static int __init gpl_import_proprietary_init(void)
{
	synchronize_rcu();
	printk("gpl_import_proprietary: init\n");
	return 0;
}

module_init(gpl_import_proprietary_init);
