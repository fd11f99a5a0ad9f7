/* Needs OSAL_syscall3, a global symbol of osal_kernel that it does not
 * export: the loader must refuse the module. */
#include <linux/init.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

int OSAL_syscall3(void);

static int __init uses_syscall3_init(void)
{
	return OSAL_syscall3() == 0;
}

module_init(uses_syscall3_init);
