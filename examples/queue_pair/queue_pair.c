/*
 * queue_pair: a client module of osal_kernel with a message queue between
 * two tasks.
 *
 *   insmod queue_pair.ko messages=5
 *
 * The sender task creates the queue, starts the receiver task and sends it
 * fixed-size messages, one every 20 ms, then an end message. The receiver
 * logs each message and checks that none is missing. The queue is made by a
 * task, not by module_init: all tasks share the kernel's file table, which
 * insmod's process does not.
 *
 * When the receiver has seen the end message it reports on "received" and
 * ends itself with OSAL_taskDelete; the sender then deletes the queue,
 * reports on "finished" and ends itself the same way. Unloading earlier
 * makes the sender stop at its next message; module_exit waits for
 * "finished" before it deletes the semaphores.
 */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/stat.h>

#include "osal.h"

MODULE_DESCRIPTION("Example client of the OSAL module: a queue between two tasks");
MODULE_LICENSE("GPL");
MODULE_AUTHOR("osal_kernel developers");

static int messages = 5;
module_param(messages, int, S_IRUGO);
MODULE_PARM_DESC(messages, "how many messages the sender sends (default 5)");

#define QP_TEXT_LEN 24
#define QP_SEND_MS 20
#define QP_SENDER_PRIORITY 30
#define QP_RECEIVER_PRIORITY 31
/* Lets a task that reported its end leave this module's code: the few
 * instructions into OSAL_taskDelete, which ends it inside osal_kernel. */
#define QP_LEAVE_MS 20

struct qp_msg {
	OSAL_Int32 seq; /* 1, 2, ...; 0 ends the receiver */
	char text[QP_TEXT_LEN];
};

struct qp {
	OSAL_SemId mutex;    /* guards the handles and stopping */
	OSAL_SemId received; /* the receiver is done with the queue */
	OSAL_SemId finished; /* the sender has deleted the queue */
	OSAL_TaskId sender;
	OSAL_TaskId receiver;
	OSAL_MsgQId queue;
	int stopping;
};

static struct qp qp;

/* A task's own handle, stored by its creator under the mutex. */
static OSAL_TaskId qp_own_handle(OSAL_TaskId *slot)
{
	OSAL_TaskId self;

	OSAL_semAcquire(qp.mutex, OSAL_WAIT_FOREVER);
	self = *slot;
	OSAL_semGive(qp.mutex);
	return self;
}

static int qp_stopping(void)
{
	int stopping;

	OSAL_semAcquire(qp.mutex, OSAL_WAIT_FOREVER);
	stopping = qp.stopping;
	OSAL_semGive(qp.mutex);
	return stopping;
}

static OSAL_Int32 qp_receive(void *unused)
{
	OSAL_TaskId self = qp_own_handle(&qp.receiver);
	struct qp_msg msg;
	OSAL_Int32 expected = 1;
	OSAL_Int32 size;

	(void)unused;
	for (;;) {
		size = OSAL_msgQRecv(qp.queue, &msg, sizeof(msg), OSAL_WAIT_FOREVER, NULL);
		if (size != (OSAL_Int32)sizeof(msg)) {
			OSAL_logMsg("queue_pair: receive failed: %d", size);
			break;
		}
		if (msg.seq == 0)
			break;
		OSAL_logMsg("queue_pair: received #%d '%s'%s", msg.seq, msg.text,
			    msg.seq == expected ? "" : " (out of order)");
		expected = msg.seq + 1;
	}
	OSAL_logMsg("queue_pair: receiver done after %d messages", expected - 1);
	OSAL_semGive(qp.received);
	OSAL_taskDelete(self);
	return 0; /* not reached: a task that deletes itself ends there */
}

static void qp_send(OSAL_Int32 seq)
{
	struct qp_msg msg;

	OSAL_memSet(&msg, 0, sizeof(msg));
	msg.seq = seq;
	if (seq > 0) {
		OSAL_snprintf(msg.text, sizeof(msg.text), "message %d of %d", seq, messages);
		OSAL_logMsg("queue_pair: sending #%d", seq);
	}
	if (OSAL_msgQSend(qp.queue, &msg, sizeof(msg), OSAL_WAIT_FOREVER, NULL) != OSAL_SUCCESS)
		OSAL_logMsg("queue_pair: send of #%d failed", seq);
}

static OSAL_Int32 qp_sender(void *unused)
{
	OSAL_TaskId self = qp_own_handle(&qp.sender);
	OSAL_Int32 seq;

	(void)unused;
	qp.queue = OSAL_msgQCreate("queue_pair", 0, sizeof(struct qp_msg));
	if (qp.queue) {
		OSAL_semAcquire(qp.mutex, OSAL_WAIT_FOREVER);
		qp.receiver = OSAL_taskCreate("qp_receiver", QP_RECEIVER_PRIORITY, 0, qp_receive,
					      NULL);
		OSAL_semGive(qp.mutex);
	}
	if (qp.receiver) {
		for (seq = 1; seq <= messages && !qp_stopping(); seq++) {
			OSAL_taskDelay(QP_SEND_MS);
			qp_send(seq);
		}
		qp_send(0);
		OSAL_semAcquire(qp.received, OSAL_WAIT_FOREVER);
		OSAL_taskDelay(QP_LEAVE_MS);
	} else {
		OSAL_logMsg("queue_pair: no queue or no receiver");
	}
	/* Deleting a null handle is refused harmlessly. */
	OSAL_msgQDelete(qp.queue);
	OSAL_semGive(qp.finished);
	OSAL_taskDelete(self);
	return 0; /* not reached */
}

static void qp_delete_semaphores(void)
{
	OSAL_semDelete(qp.finished);
	OSAL_semDelete(qp.received);
	OSAL_semDelete(qp.mutex);
}

static int __init qp_init(void)
{
	if (messages < 0) {
		OSAL_logMsg("queue_pair: messages must not be negative");
		return -EINVAL;
	}
	OSAL_memSet(&qp, 0, sizeof(qp));
	qp.mutex = OSAL_semMutexCreate();
	qp.received = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	qp.finished = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	if (!qp.mutex || !qp.received || !qp.finished) {
		qp_delete_semaphores();
		return -ENOMEM;
	}
	OSAL_semAcquire(qp.mutex, OSAL_WAIT_FOREVER);
	qp.sender = OSAL_taskCreate("qp_sender", QP_SENDER_PRIORITY, 0, qp_sender, NULL);
	OSAL_semGive(qp.mutex);
	if (!qp.sender) {
		qp_delete_semaphores();
		return -ENOMEM;
	}
	return 0;
}

static void __exit qp_exit(void)
{
	OSAL_semAcquire(qp.mutex, OSAL_WAIT_FOREVER);
	qp.stopping = 1;
	OSAL_semGive(qp.mutex);
	OSAL_semAcquire(qp.finished, OSAL_WAIT_FOREVER);
	OSAL_taskDelay(QP_LEAVE_MS);
	qp_delete_semaphores();
	OSAL_logMsg("queue_pair: both tasks ended");
}

module_init(qp_init);
module_exit(qp_exit);
