/* A client compiled as gnu89 with warnings as errors, as target modules
 * are: osal.h and the kernel headers must stay within that dialect. */
#include <linux/init.h>
#include <linux/module.h>

#include "osal.h"

MODULE_LICENSE("GPL");

static int __init gnu89_client_init(void)
{
	char text[32];
	OSAL_Int32 length;

	length = OSAL_snprintf(text, sizeof(text), "%d + %d = %d", 3, 4, 3 + 4);
	OSAL_logMsg("gnu89_client: %s (%d)", text, (int)length);
	return 0;
}

static void __exit gnu89_client_exit(void)
{
}

module_init(gnu89_client_init);
module_exit(gnu89_client_exit);
