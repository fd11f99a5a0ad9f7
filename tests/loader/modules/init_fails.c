/* Its init fails, so the loader must unload it again without its exit. */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>

#include "osal.h"

MODULE_LICENSE("GPL");

static int __init init_fails_init(void)
{
	OSAL_logMsg("init_fails: init");
	return -ENODEV;
}

static void __exit init_fails_exit(void)
{
	OSAL_logMsg("init_fails: exit");
}

module_init(init_fails_init);
module_exit(init_fails_exit);
