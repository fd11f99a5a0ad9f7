/*
 * producer_consumer: a client module of osal_kernel with two tasks around a
 * ring of slots. The producer waits for a free slot (counting semaphore
 * "slots"), fills it under a mutex and counts it into "filled"; the consumer
 * waits on "filled", empties the slot and gives it back to "slots".
 *
 *   insmod producer_consumer.ko items=12
 *
 * The producer makes the given number of items, one every 20 ms, and then an
 * end mark; unloading earlier makes it stop at the next item. Each task ends
 * itself with OSAL_taskDelete once it is done, after a give on "finished",
 * and module_exit waits for both gives before it deletes the semaphores.
 */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/stat.h>

#include "osal.h"

MODULE_DESCRIPTION("Example client of the OSAL module: producer and consumer");
MODULE_LICENSE("GPL");
MODULE_AUTHOR("osal_kernel developers");

static int items = 8;
module_param(items, int, S_IRUGO);
MODULE_PARM_DESC(items, "how many items the producer makes, 0 to 1000 (default 8)");

#define PC_SLOTS 4
#define PC_MAX_ITEMS 1000 /* their squares stay far from the end mark */
#define PC_END (-1)
#define PC_PRODUCE_MS 20
#define PC_PRIORITY 40
/* Lets a task that gave "finished" leave this module's code: the few
 * instructions into OSAL_taskDelete, which ends it inside osal_kernel. */
#define PC_LEAVE_MS 20

struct pc {
	OSAL_SemId mutex;    /* guards the ring, the handles and stopping */
	OSAL_SemId slots;    /* free slots */
	OSAL_SemId filled;   /* filled slots */
	OSAL_SemId finished; /* one give per task that is done */
	OSAL_TaskId producer;
	OSAL_TaskId consumer;
	OSAL_Int32 ring[PC_SLOTS];
	int head; /* next slot to fill */
	int tail; /* next slot to empty */
	int stopping;
};

static struct pc pc;

/* A task's own handle, stored by its creator under the mutex. */
static OSAL_TaskId pc_own_handle(OSAL_TaskId *slot)
{
	OSAL_TaskId self;

	OSAL_semAcquire(pc.mutex, OSAL_WAIT_FOREVER);
	self = *slot;
	OSAL_semGive(pc.mutex);
	return self;
}

static void pc_put(OSAL_Int32 value)
{
	OSAL_semAcquire(pc.slots, OSAL_WAIT_FOREVER);
	OSAL_semAcquire(pc.mutex, OSAL_WAIT_FOREVER);
	pc.ring[pc.head] = value;
	pc.head = (pc.head + 1) % PC_SLOTS;
	OSAL_semGive(pc.mutex);
	OSAL_semGive(pc.filled);
}

static OSAL_Int32 pc_take(void)
{
	OSAL_Int32 value;

	OSAL_semAcquire(pc.filled, OSAL_WAIT_FOREVER);
	OSAL_semAcquire(pc.mutex, OSAL_WAIT_FOREVER);
	value = pc.ring[pc.tail];
	pc.tail = (pc.tail + 1) % PC_SLOTS;
	OSAL_semGive(pc.mutex);
	OSAL_semGive(pc.slots);
	return value;
}

static int pc_stopping(void)
{
	int stopping;

	OSAL_semAcquire(pc.mutex, OSAL_WAIT_FOREVER);
	stopping = pc.stopping;
	OSAL_semGive(pc.mutex);
	return stopping;
}

static OSAL_Int32 pc_produce(void *unused)
{
	OSAL_TaskId self = pc_own_handle(&pc.producer);
	OSAL_Int32 i;

	(void)unused;
	for (i = 1; i <= items && !pc_stopping(); i++) {
		OSAL_taskDelay(PC_PRODUCE_MS);
		OSAL_logMsg("producer_consumer: produced %d", i * i);
		pc_put(i * i);
	}
	pc_put(PC_END);
	OSAL_semGive(pc.finished);
	OSAL_taskDelete(self);
	return 0; /* not reached: a task that deletes itself ends there */
}

static OSAL_Int32 pc_consume(void *unused)
{
	OSAL_TaskId self = pc_own_handle(&pc.consumer);
	OSAL_Int32 value;
	OSAL_Int32 count = 0;
	OSAL_Int32 sum = 0;

	(void)unused;
	while ((value = pc_take()) != PC_END) {
		count++;
		sum += value;
		OSAL_logMsg("producer_consumer: consumed %d (%d items, sum %d)", value, count, sum);
	}
	OSAL_logMsg("producer_consumer: consumer done after %d items", count);
	OSAL_semGive(pc.finished);
	OSAL_taskDelete(self);
	return 0; /* not reached */
}

static void pc_delete_semaphores(void)
{
	/* Deleting a null handle is refused harmlessly. */
	OSAL_semDelete(pc.finished);
	OSAL_semDelete(pc.filled);
	OSAL_semDelete(pc.slots);
	OSAL_semDelete(pc.mutex);
}

/* Both tasks start under the mutex, so each finds its handle stored. */
static int __init pc_init(void)
{
	if (items < 0 || items > PC_MAX_ITEMS) {
		OSAL_logMsg("producer_consumer: items must be 0 to %d", PC_MAX_ITEMS);
		return -EINVAL;
	}
	OSAL_memSet(&pc, 0, sizeof(pc));
	pc.mutex = OSAL_semMutexCreate();
	pc.slots = OSAL_semCountCreate(PC_SLOTS);
	pc.filled = OSAL_semCountCreate(0);
	pc.finished = OSAL_semCountCreate(0);
	if (!pc.mutex || !pc.slots || !pc.filled || !pc.finished) {
		pc_delete_semaphores();
		return -ENOMEM;
	}
	OSAL_semAcquire(pc.mutex, OSAL_WAIT_FOREVER);
	pc.consumer = OSAL_taskCreate("pc_consumer", PC_PRIORITY, 0, pc_consume, NULL);
	if (pc.consumer)
		pc.producer = OSAL_taskCreate("pc_producer", PC_PRIORITY, 0, pc_produce, NULL);
	OSAL_semGive(pc.mutex);
	if (!pc.consumer) {
		pc_delete_semaphores();
		return -ENOMEM;
	}
	if (!pc.producer) {
		/* The end mark alone ends the consumer. */
		pc_put(PC_END);
		OSAL_semAcquire(pc.finished, OSAL_WAIT_FOREVER);
		OSAL_taskDelay(PC_LEAVE_MS);
		pc_delete_semaphores();
		return -ENOMEM;
	}
	OSAL_logMsg("producer_consumer: %d items through %d slots", items, PC_SLOTS);
	return 0;
}

static void __exit pc_exit(void)
{
	OSAL_semAcquire(pc.mutex, OSAL_WAIT_FOREVER);
	pc.stopping = 1;
	OSAL_semGive(pc.mutex);
	OSAL_semAcquire(pc.finished, OSAL_WAIT_FOREVER);
	OSAL_semAcquire(pc.finished, OSAL_WAIT_FOREVER);
	OSAL_taskDelay(PC_LEAVE_MS);
	pc_delete_semaphores();
	OSAL_logMsg("producer_consumer: both tasks ended");
}

module_init(pc_init);
module_exit(pc_exit);
