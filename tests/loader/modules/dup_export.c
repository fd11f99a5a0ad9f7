/* Exports a symbol that osal_kernel exports already. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");

void *OSAL_memAlloc(unsigned int size, unsigned int memArg);

void *OSAL_memAlloc(unsigned int size, unsigned int memArg)
{
	(void)size;
	(void)memArg;
	return NULL;
}
EXPORT_SYMBOL(OSAL_memAlloc);

static int __init dup_export_init(void)
{
	printk("dup_export: init\n");
	return 0;
}

module_init(dup_export_init);
