/* Needs Vorlix_Release_OSAL_ARCH, a global symbol of osal_kernel that it does not
 * export: the loader must refuse the module. */
#include <linux/init.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

extern const char Vorlix_Release_OSAL_ARCH[];

static int __init uses_arch_release_init(void)
{
	return Vorlix_Release_OSAL_ARCH[0] == 0;
}

module_init(uses_arch_release_init);
