/* A client of osal_kernel with a proprietary licence; it logs which process
 * runs its init and exit functions. */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/sched.h>

#include "osal.h"

MODULE_LICENSE("Proprietary");

static int __init client_init(void)
{
	OSAL_logMsg("client: init in %s", current->comm);
	return 0;
}

static void __exit client_exit(void)
{
	OSAL_logMsg("client: exit in %s", current->comm);
}

module_init(client_init);
module_exit(client_exit);
