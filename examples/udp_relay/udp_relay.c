/*
 * udp_relay: a client module of osal_kernel that receives UDP datagrams in
 * one task and answers them from another.
 *
 *   insmod udp_relay.ko port=5000
 *
 * The receiver task (FIFO priority 60) creates a message queue and a UDP
 * socket bound to the port, receives datagrams, counts them and their bytes
 * under a mutex and passes each on to the answer task as a fixed-size
 * message. The answer task (FIFO priority 50) logs each message and sends
 * the sender "ack N LEN". Try it with
 *
 *   build/bin/udp-send -n 3 5000 hello
 *
 * Both tasks share the kernel's file table, so the queue and the socket are
 * made by the receiver, not by module_init: insmod's own descriptors close
 * when insmod ends.
 *
 * Unloading: module_exit sets a stop flag and sends a datagram to the
 * receiver over loopback, which wakes its receive. The receiver passes a
 * stop message to the answer task and waits until that task is done with
 * the queue and the socket, then closes the socket, deletes the queue and
 * reports back. Each task ends itself with OSAL_taskDelete, which frees its
 * handle and does not return.
 */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/stat.h>

#include "osal.h"

MODULE_DESCRIPTION("Example client of the OSAL module: a UDP receiver that acknowledges");
MODULE_LICENSE("GPL");
MODULE_AUTHOR("osal_kernel developers");

static int port = 5000;
module_param(port, int, S_IRUGO);
MODULE_PARM_DESC(port, "UDP port to receive on (default 5000)");

#define RELAY_RECEIVER_PRIORITY 60
#define RELAY_ANSWER_PRIORITY 50
#define RELAY_BUFFER_SIZE 2048
#define RELAY_PREVIEW_LEN 32
#define RELAY_LOOPBACK 0x7f000001u
/* How long module_exit lets a task that has reported its end take to leave
 * this module's code: the few instructions from its last give into
 * OSAL_taskDelete, which ends it inside osal_kernel. */
#define RELAY_LEAVE_MS 20

/* What the receiver passes to the answer task, one per datagram. */
struct relay_msg {
	OSAL_Uint32 ipv4; /* the sender, in network byte order */
	OSAL_Uint16 port; /* the sender's port, in network byte order */
	OSAL_Uint16 stop; /* 1: no datagram; the answer task ends */
	OSAL_Int32 length;
	OSAL_Uint32 number; /* 1 for the first datagram */
	char preview[RELAY_PREVIEW_LEN + 1];
};

struct relay {
	OSAL_SemId mutex;    /* guards everything below it */
	OSAL_SemId ready;    /* the receiver's set-up is done, with setup_error */
	OSAL_SemId answered; /* the answer task is done with queue and socket */
	OSAL_SemId finished; /* the receiver has cleaned up */
	OSAL_TaskId receiver;
	OSAL_TaskId answerer;
	OSAL_MsgQId queue;
	OSAL_NetSockId sock;
	int setup_error; /* 0, or why the receiver could not start */
	int stopping;
	int answering; /* the answer task still reads the queue */
	OSAL_Uint32 datagrams;
	OSAL_Uint32 bytes;
	OSAL_Uint32 dropped; /* datagrams that found the queue full */
};

static struct relay relay;

/* Reads a task's own handle: its creator stores it while holding the mutex,
 * which a task takes first. */
static OSAL_TaskId relay_own_handle(OSAL_TaskId *slot)
{
	OSAL_TaskId self;

	OSAL_semAcquire(relay.mutex, OSAL_WAIT_FOREVER);
	self = *slot;
	OSAL_semGive(relay.mutex);
	return self;
}

/* Printable text only, so that a datagram cannot break the log line. */
static void relay_preview(char *to, const char *from, OSAL_Int32 length)
{
	OSAL_Int32 i;

	if (length > RELAY_PREVIEW_LEN)
		length = RELAY_PREVIEW_LEN;
	for (i = 0; i < length; i++)
		to[i] = (from[i] >= ' ' && from[i] <= '~') ? from[i] : '.';
	to[length] = '\0';
}

static int relay_open(void)
{
	OSAL_NetAddress local;

	relay.queue = OSAL_msgQCreate("udp_relay", 0, sizeof(struct relay_msg));
	if (relay.queue == NULL) {
		OSAL_logMsg("udp_relay: cannot create the queue (does %s exist?)", OSAL_MSGQ_DIR);
		return -ENOMEM;
	}
	if (OSAL_netSocket(&relay.sock, OSAL_NET_SOCK_UDP) != OSAL_SUCCESS) {
		OSAL_logMsg("udp_relay: cannot open a UDP socket");
		OSAL_msgQDelete(relay.queue);
		return -ENOMEM;
	}
	OSAL_memSet(&local, 0, sizeof(local));
	local.type = OSAL_NET_SOCK_UDP;
	local.port = OSAL_netHtons((OSAL_Uint16)port);
	if (OSAL_netBindSocket(&relay.sock, &local) != OSAL_SUCCESS) {
		OSAL_logMsg("udp_relay: cannot bind UDP port %d", port);
		OSAL_netCloseSocket(&relay.sock);
		OSAL_msgQDelete(relay.queue);
		return -EADDRINUSE;
	}
	OSAL_logMsg("udp_relay: receiving on UDP port %d", port);
	return 0;
}

/* Counts the datagram and tells whether to go on: false once unloading. */
static int relay_count(OSAL_Int32 length, OSAL_Uint32 *number)
{
	int stopping;

	OSAL_semAcquire(relay.mutex, OSAL_WAIT_FOREVER);
	stopping = relay.stopping;
	if (!stopping) {
		*number = ++relay.datagrams;
		relay.bytes += (OSAL_Uint32)length;
	}
	OSAL_semGive(relay.mutex);
	return !stopping;
}

static void relay_pass_on(const char *data, OSAL_Int32 length, const OSAL_NetAddress *from,
			  OSAL_Uint32 number)
{
	struct relay_msg msg;

	OSAL_memSet(&msg, 0, sizeof(msg));
	msg.ipv4 = from->ipv4;
	msg.port = from->port;
	msg.length = length;
	msg.number = number;
	relay_preview(msg.preview, data, length);
	/* Never wait on the answer task: a full queue drops the datagram. */
	if (OSAL_msgQSend(relay.queue, &msg, sizeof(msg), OSAL_NO_WAIT, NULL) == OSAL_SUCCESS)
		return;
	OSAL_semAcquire(relay.mutex, OSAL_WAIT_FOREVER);
	relay.dropped++;
	OSAL_semGive(relay.mutex);
}

/* Ends the answer task and waits until it no longer uses the queue and the
 * socket. */
static void relay_stop_answerer(void)
{
	struct relay_msg msg;
	int answering;

	OSAL_semAcquire(relay.mutex, OSAL_WAIT_FOREVER);
	answering = relay.answering;
	OSAL_semGive(relay.mutex);
	if (answering) {
		OSAL_memSet(&msg, 0, sizeof(msg));
		msg.stop = 1;
		OSAL_msgQSend(relay.queue, &msg, sizeof(msg), OSAL_WAIT_FOREVER, NULL);
	}
	OSAL_semAcquire(relay.answered, OSAL_WAIT_FOREVER);
}

static void relay_receive_loop(char *buffer)
{
	OSAL_NetAddress from;
	OSAL_Int32 size;
	OSAL_Uint32 number;

	for (;;) {
		OSAL_memSet(&from, 0, sizeof(from));
		from.type = OSAL_NET_SOCK_UDP;
		size = RELAY_BUFFER_SIZE;
		OSAL_netSocketReceiveFrom(&relay.sock, buffer, &size, &from);
		if (size < 0) {
			OSAL_logMsg("udp_relay: receive failed: %d", size);
			return;
		}
		if (!relay_count(size, &number))
			return;
		relay_pass_on(buffer, size, &from, number);
	}
}

/* Reports set-up on ready; once set up, the end of its work on finished. */
static OSAL_Int32 relay_receiver(void *unused)
{
	OSAL_TaskId self = relay_own_handle(&relay.receiver);
	char *buffer = OSAL_memAlloc(RELAY_BUFFER_SIZE, 0);
	OSAL_SemId done = relay.ready;

	(void)unused;
	relay.setup_error = buffer ? relay_open() : -ENOMEM;
	if (!relay.setup_error) {
		OSAL_semGive(relay.ready);
		relay_receive_loop(buffer);
		relay_stop_answerer();
		OSAL_netCloseSocket(&relay.sock);
		OSAL_msgQDelete(relay.queue);
		done = relay.finished;
	}
	OSAL_memFree(buffer, 0);
	/* The last of this module's code the task runs. */
	OSAL_semGive(done);
	OSAL_taskDelete(self);
	return 0; /* not reached: a task that deletes itself ends there */
}

static void relay_answer(const struct relay_msg *msg)
{
	OSAL_Uint32 ipv4 = OSAL_netNtohl(msg->ipv4);
	OSAL_NetAddress to;
	char ack[32];
	OSAL_Int32 size;

	OSAL_logMsg("udp_relay: #%u from %u.%u.%u.%u:%u, %d bytes: '%s'", msg->number,
		    ipv4 >> 24, (ipv4 >> 16) & 0xff, (ipv4 >> 8) & 0xff, ipv4 & 0xff,
		    OSAL_netNtohs(msg->port), msg->length, msg->preview);
	size = OSAL_snprintf(ack, sizeof(ack), "ack %u %d", msg->number, msg->length);
	OSAL_memSet(&to, 0, sizeof(to));
	to.type = OSAL_NET_SOCK_UDP;
	to.ipv4 = msg->ipv4;
	to.port = msg->port;
	if (OSAL_netSocketSendTo(&relay.sock, ack, &size, &to) != OSAL_SUCCESS)
		OSAL_logMsg("udp_relay: acknowledgement of #%u failed: %d", msg->number, size);
}

static OSAL_Int32 relay_answerer(void *unused)
{
	OSAL_TaskId self = relay_own_handle(&relay.answerer);
	struct relay_msg msg;

	(void)unused;
	while (OSAL_msgQRecv(relay.queue, &msg, sizeof(msg), OSAL_WAIT_FOREVER, NULL) ==
		       (OSAL_Int32)sizeof(msg) &&
	       !msg.stop)
		relay_answer(&msg);
	OSAL_semAcquire(relay.mutex, OSAL_WAIT_FOREVER);
	relay.answering = 0;
	OSAL_semGive(relay.mutex);
	OSAL_semGive(relay.answered);
	OSAL_taskDelete(self);
	return 0; /* not reached: a task that deletes itself ends there */
}

static void relay_delete_semaphores(void)
{
	OSAL_semDelete(relay.finished);
	OSAL_semDelete(relay.answered);
	OSAL_semDelete(relay.ready);
	OSAL_semDelete(relay.mutex);
}

static int relay_create_semaphores(void)
{
	relay.mutex = OSAL_semMutexCreate();
	relay.ready = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	relay.answered = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	relay.finished = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	if (relay.mutex && relay.ready && relay.answered && relay.finished)
		return 0;
	/* Deleting a null handle is refused harmlessly. */
	relay_delete_semaphores();
	return -ENOMEM;
}

/* The task's handle is stored under the mutex, which the task takes before
 * it reads it. */
static int relay_start(OSAL_TaskId *slot, const char *name, OSAL_Int32 priority,
		       OSAL_TaskEntry entry)
{
	OSAL_semAcquire(relay.mutex, OSAL_WAIT_FOREVER);
	*slot = OSAL_taskCreate(name, priority, 0, entry, NULL);
	OSAL_semGive(relay.mutex);
	return *slot ? 0 : -ENOMEM;
}

/* Asks the receiver to stop: the flag, then a datagram over loopback that
 * ends its wait. Sent from the unloading process, with a socket of its own. */
static void relay_wake_receiver(void)
{
	static const char text[] = "udp_relay: stop";
	OSAL_NetSockId sock = -1;
	OSAL_NetAddress to;
	OSAL_Int32 size;

	OSAL_semAcquire(relay.mutex, OSAL_WAIT_FOREVER);
	relay.stopping = 1;
	OSAL_semGive(relay.mutex);
	OSAL_memSet(&to, 0, sizeof(to));
	to.type = OSAL_NET_SOCK_UDP;
	to.ipv4 = OSAL_netHtonl(RELAY_LOOPBACK);
	to.port = OSAL_netHtons((OSAL_Uint16)port);
	/* Loopback loses nothing; only a lack of memory stops the datagram,
	 * and that passes. */
	for (;;) {
		size = sizeof(text) - 1;
		if (OSAL_netSocket(&sock, OSAL_NET_SOCK_UDP) == OSAL_SUCCESS) {
			OSAL_netSocketSendTo(&sock, text, &size, &to);
			OSAL_netCloseSocket(&sock);
			if (size == (OSAL_Int32)sizeof(text) - 1)
				return;
		}
		OSAL_taskDelay(10);
	}
}

static int __init relay_init(void)
{
	int error;

	if (port <= 0 || port > 65535) {
		OSAL_logMsg("udp_relay: port %d is not a UDP port", port);
		return -EINVAL;
	}
	OSAL_memSet(&relay, 0, sizeof(relay));
	relay.sock = -1;
	error = relay_create_semaphores();
	if (error)
		return error;
	error = relay_start(&relay.receiver, "udp_relay_rx", RELAY_RECEIVER_PRIORITY,
			    relay_receiver);
	if (!error) {
		OSAL_semAcquire(relay.ready, OSAL_WAIT_FOREVER);
		error = relay.setup_error;
	}
	if (!error) {
		relay.answering = 1;
		error = relay_start(&relay.answerer, "udp_relay_ack", RELAY_ANSWER_PRIORITY,
				    relay_answerer);
		if (error) {
			relay.answering = 0;
			OSAL_semGive(relay.answered);
			relay_wake_receiver();
			OSAL_semAcquire(relay.finished, OSAL_WAIT_FOREVER);
		}
	}
	if (error) {
		OSAL_taskDelay(RELAY_LEAVE_MS);
		relay_delete_semaphores();
	}
	return error;
}

static void __exit relay_exit(void)
{
	relay_wake_receiver();
	OSAL_semAcquire(relay.finished, OSAL_WAIT_FOREVER);
	OSAL_taskDelay(RELAY_LEAVE_MS);
	OSAL_logMsg("udp_relay: %u datagrams, %u bytes received, %u dropped", relay.datagrams,
		    relay.bytes, relay.dropped);
	relay_delete_semaphores();
}

module_init(relay_init);
module_exit(relay_exit);
