/* Reads the release string that osal_kernel exports; its init fails unless
 * the string is exactly the expected text and its NUL. */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>

#include "osal.h"

MODULE_LICENSE("GPL");

static const char expected[] = "+Vorlix+ OSAL_KERNEL untagged_release";

static int __init release_check_init(void)
{
	int length = 0;

	while (Vorlix_Release_OSAL_KERNEL[length] != '\0')
		length++;
	OSAL_logMsg("release_check: '%s' %d", Vorlix_Release_OSAL_KERNEL, length);
	if (OSAL_memCmp(Vorlix_Release_OSAL_KERNEL, expected, sizeof(expected)) != 0)
		return -EINVAL;
	return 0;
}

static void __exit release_check_exit(void)
{
}

module_init(release_check_init);
module_exit(release_check_exit);
