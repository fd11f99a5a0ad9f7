/* Needs OSAL_netIsSocketIdValid, a global symbol of osal_kernel that it does not
 * export: the loader must refuse the module. */
#include <linux/init.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

int OSAL_netIsSocketIdValid(const int *sockId);

static int __init uses_sock_valid_init(void)
{
	return OSAL_netIsSocketIdValid(NULL) == 0;
}

module_init(uses_sock_valid_init);
