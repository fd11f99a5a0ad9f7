/*
 * ticker: logs a word at a fixed interval from a task of its own, until
 * the module is unloaded.
 *
 *   insmod ticker.ko interval=50 word=tock
 */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/stat.h>

#include <osal.h>

#include "ticker.h"

MODULE_DESCRIPTION("Logs a word at a fixed interval");
MODULE_LICENSE("GPL");

static int interval = TICKER_INTERVAL_MS;
module_param(interval, int, S_IRUGO);
MODULE_PARM_DESC(interval, "milliseconds between ticks (default 100)");

static char *word = TICKER_WORD;
module_param(word, charp, S_IRUGO);
MODULE_PARM_DESC(word, "what to log (default " TICKER_WORD ")");

static OSAL_TaskId ticker;
static OSAL_SemId done;

static OSAL_Int32 ticker_run(void *arg)
{
	int count = 0;

	(void)arg;
	/* A deleted task's delays fail at once: that ends the loop. */
	while (OSAL_taskDelay(interval) == OSAL_SUCCESS)
		OSAL_logMsg("ticker: %s %d", word, ++count);
	OSAL_semGive(done);
	return count;
}

static int __init ticker_init(void)
{
	if (interval <= 0)
		return -EINVAL;
	done = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	if (!done)
		return -ENOMEM;
	ticker = OSAL_taskCreate("ticker", 20, 0, ticker_run, NULL);
	if (!ticker) {
		OSAL_semDelete(done);
		return -ENOMEM;
	}
	return 0;
}

static void __exit ticker_exit(void)
{
	/* Frees the handle and ends the task's delay. */
	OSAL_taskDelete(ticker);
	OSAL_semAcquire(done, OSAL_WAIT_FOREVER);
	/* The task gave done a few instructions before it leaves this
	 * module's code; it must be out before the module is unmapped. */
	OSAL_taskDelay(20);
	OSAL_semDelete(done);
}

module_init(ticker_init);
module_exit(ticker_exit);
