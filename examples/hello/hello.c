/*
 * hello: a client module of osal_kernel. At load it takes two blocks from
 * the OSAL heap, formats a greeting into one of them and logs it; at unload
 * it says goodbye. Build it out of the tree with
 *
 *     build/bin/hostk-modcc -o hello.ko examples/hello/hello.c
 *
 * and load it after osal_kernel.ko.
 */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>

#include "osal.h"

MODULE_DESCRIPTION("Example client of the OSAL module");
MODULE_LICENSE("GPL");
MODULE_AUTHOR("osal_kernel developers");

#define HELLO_TEXT_SIZE 64
#define HELLO_SQUARES 8

static int __init hello_init(void)
{
	char *text = OSAL_memAlloc(HELLO_TEXT_SIZE, 0);
	OSAL_Uint32 *squares = OSAL_memCalloc(HELLO_SQUARES, sizeof(*squares), 0);
	OSAL_Uint32 sum = 0;
	OSAL_Uint32 i;

	if (text == NULL || squares == NULL) {
		/* Freeing a null block is refused harmlessly. */
		OSAL_memFree(text, 0);
		OSAL_memFree(squares, 0);
		return -ENOMEM;
	}
	for (i = 0; i < HELLO_SQUARES; i++) {
		squares[i] += i * i; /* the block came zero-filled */
		sum += squares[i];
	}
	OSAL_snprintf(text, HELLO_TEXT_SIZE, "hello: the first %d squares add up to %u",
		      HELLO_SQUARES, sum);
	OSAL_logMsg("%s", text);
	OSAL_memFree(squares, 0);
	OSAL_memFree(text, 0);
	return 0;
}

static void __exit hello_exit(void)
{
	OSAL_logMsg("hello: goodbye");
}

module_init(hello_init);
module_exit(hello_exit);
