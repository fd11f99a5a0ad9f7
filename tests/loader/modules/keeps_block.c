/* Holds a block from the OSAL heap while it is loaded. */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>

#include "osal.h"

MODULE_LICENSE("GPL");

static void *block;

static int __init keeps_block_init(void)
{
	block = OSAL_memAlloc(16, 0);
	return block != NULL ? 0 : -ENOMEM;
}

static void __exit keeps_block_exit(void)
{
	OSAL_memFree(block, 0);
}

module_init(keeps_block_init);
module_exit(keeps_block_exit);
