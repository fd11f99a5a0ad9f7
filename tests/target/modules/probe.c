/*
 * probe: a client module of osal_kernel that calls the layer's services with
 * fixed inputs at load and logs what each returns, one line each, so that
 * the logs of two kernels can be compared line by line. Nothing it logs
 * depends on timing, addresses or the machine.
 *
 *   insmod probe.ko port=5001
 *
 * The message queue needs /var/tmp/osal/. The sockets are UDP on the
 * loopback, IPv4 and IPv6, on port and port + 1. Two tasks stay until the
 * unload, for ps to show their policies, priorities and niceness.
 */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/sched.h>
#include <linux/stat.h>

#include "osal.h"

MODULE_LICENSE("GPL");

static int port = 5001;
module_param(port, int, S_IRUGO);
MODULE_PARM_DESC(port, "the first of the two UDP ports it uses on the loopback");

#define PROBE_LOOPBACK 0x7f000001u

static void probe_memory(void)
{
	static const OSAL_Uint32 sizes[] = {0, 4096, 131072, 4194304, 4194305, 33554432};
	unsigned char *block;
	unsigned i, zeros;
	unsigned char low[2] = {0x01, 0x00}, high[2] = {0xff, 0x00};

	for (i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
		block = OSAL_memAlloc(sizes[i], 0);
		OSAL_logMsg("probe: memAlloc(%u): %s", sizes[i], block ? "a block" : "null");
		OSAL_memFree(block, 0);
	}
	block = OSAL_memCalloc(32, 1, 0);
	for (i = 0, zeros = 0; block && i < 32; i++)
		zeros += block[i] == 0;
	OSAL_logMsg("probe: memCalloc(32, 1): %u zero bytes", zeros);
	OSAL_memFree(block, 0);
	OSAL_logMsg("probe: memFree(null): %d", OSAL_memFree(NULL, 0));
	OSAL_logMsg("probe: memCmp 0x01 against 0xff: %s, of 0 bytes: %d",
		    OSAL_memCmp(low, high, 2) < 0 ? "below" : "not below", OSAL_memCmp(low, high, 0));
	OSAL_memSet(low, 0x141, 2);
	OSAL_logMsg("probe: memSet 0x141: %02x %02x", low[0], low[1]);
}

/* The kernel's formatter, through OSAL_snprintf and OSAL_logMsg. */
static void probe_format(void)
{
	const char *no_text = NULL;
	char text[96];
	char longer[301];
	OSAL_Int32 length;
	int i;

	length = OSAL_snprintf(text, sizeof(text), "%d|%5d|%-5d|%05d|%+d|% d|%i", 42, 42, 42, 42,
			       42, 42, -42);
	OSAL_logMsg("probe: snprintf %d '%s'", length, text);
	length = OSAL_snprintf(text, sizeof(text), "%x|%X|%#x|%#o|%o|%08x", 255, 255, 255, 8, 8,
			       0xbeef);
	OSAL_logMsg("probe: snprintf %d '%s'", length, text);
	length = OSAL_snprintf(text, sizeof(text), "%s|%.3s|%8s|%-8s|%c%c", "abcdef", "abcdef",
			       "abc", "abc", 'x', 'y');
	OSAL_logMsg("probe: snprintf %d '%s'", length, text);
	length = OSAL_snprintf(text, sizeof(text), "%u|%ld|%lu|%lld|%llu|%hd|%hu", -1, -5L,
			       5UL, -9000000000LL, 9000000000ULL, 70000, 70000);
	OSAL_logMsg("probe: snprintf %d '%s'", length, text);
	length = OSAL_snprintf(text, sizeof(text), "%*d|%-*d|%.3d|%%", 6, 42, 6, 42, 7);
	OSAL_logMsg("probe: snprintf %d '%s'", length, text);
	/* Where 2.6.22's formatter parts from the C standard's: a zero printed
	 * at precision 0, "0x" and "0" before a zero, zero padding beside a
	 * precision, and a null string. */
/* The compiler checks formats by the C standard's rules. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-overflow"
	length = OSAL_snprintf(text, sizeof(text), "%.0d|%#x|%#o|%08.3d|%s", 0, 0, 0, 5, no_text);
#pragma GCC diagnostic pop
	OSAL_logMsg("probe: kernel formatter %d '%s'", length, text);
	length = OSAL_snprintf(text, 10, "%s", "twenty characters...");
	OSAL_logMsg("probe: snprintf into 10: %d '%s'", length, text);
	text[0] = 'u';
	text[1] = '\0';
	length = OSAL_snprintf(text, 0, "%s", "nothing");
	OSAL_logMsg("probe: snprintf into 0: %d '%s'", length, text);

	for (i = 0; i < 300; i++)
		longer[i] = (char)('a' + i % 26);
	longer[300] = '\0';
	OSAL_logMsg("%s", longer);
	OSAL_logMsg("%s", "");
}

/* Each call in a statement of its own: the order of a function's
 * arguments is the compiler's to choose. */
static void probe_semaphores(void)
{
	OSAL_SemId binary = OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE);
	OSAL_SemId count = OSAL_semCountCreate(2);
	OSAL_SemId mutex = OSAL_semMutexCreate();
	int r[5];

	r[0] = OSAL_semAcquire(binary, OSAL_NO_WAIT);
	r[1] = OSAL_semAcquire(binary, OSAL_NO_WAIT);
	r[2] = OSAL_semGive(binary);
	r[3] = OSAL_semGive(binary);
	OSAL_logMsg("probe: binary: acquire %d, again %d, give %d, give again %d", r[0], r[1], r[2],
		    r[3]);
	r[0] = OSAL_semAcquire(count, OSAL_NO_WAIT);
	r[1] = OSAL_semAcquire(count, OSAL_NO_WAIT);
	r[2] = OSAL_semAcquire(count, OSAL_NO_WAIT);
	OSAL_logMsg("probe: count of 2: acquires %d %d %d", r[0], r[1], r[2]);
	r[0] = OSAL_semAcquire(mutex, OSAL_NO_WAIT);
	r[1] = OSAL_semAcquire(mutex, 5);
	r[2] = OSAL_semGive(mutex);
	r[3] = OSAL_semGive(mutex);
	r[4] = OSAL_semGive(mutex);
	OSAL_logMsg("probe: mutex: acquires %d %d, gives %d %d %d", r[0], r[1], r[2], r[3], r[4]);
	/* Refused arguments: each logs its position line. */
	r[0] = OSAL_semAcquire(binary, 5);
	OSAL_logMsg("probe: timeout 5: %d", r[0]);
	OSAL_logMsg("probe: binary state 2: %s", OSAL_semBinaryCreate(2) ? "a semaphore" : "null");
	OSAL_logMsg("probe: count -1: %s", OSAL_semCountCreate(-1) ? "a semaphore" : "null");
	r[0] = OSAL_semDelete(binary);
	r[1] = OSAL_semDelete(count);
	r[2] = OSAL_semDelete(mutex);
	r[3] = OSAL_semDelete(NULL);
	OSAL_logMsg("probe: deletes %d %d %d, null %d", r[0], r[1], r[2], r[3]);
}

static OSAL_SemId probe_task_go, probe_task_done;
static OSAL_TaskId probe_task_self;

/* Ends itself, which frees its record. */
static OSAL_Int32 probe_task(void *arg)
{
	OSAL_semAcquire(probe_task_go, OSAL_WAIT_FOREVER);
	OSAL_logMsg("probe: the task runs, arg %d, interrupt context %d", (int)(long)arg,
		    OSAL_archIntContext());
	OSAL_logMsg("probe: taskDelay(20): %d", OSAL_taskDelay(20));
	OSAL_semGive(probe_task_done);
	OSAL_taskDelete(probe_task_self);
	return 0;
}

static void probe_tasks(void)
{
	probe_task_go = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	probe_task_done = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
	/* 120 is no FIFO priority: the kernel refuses it, the task runs. */
	probe_task_self = OSAL_taskCreate("probe_task", 120, 0, probe_task, (void *)7);
	OSAL_logMsg("probe: taskCreate at 120: %s", probe_task_self ? "a task" : "null");
	OSAL_semGive(probe_task_go);
	OSAL_semAcquire(probe_task_done, OSAL_WAIT_FOREVER);
	/* Time enough for the task to leave this module's code. */
	OSAL_taskDelay(100);
	OSAL_logMsg("probe: taskCreate stack 8193: %s",
		    OSAL_taskCreate("probe_big", 10, 8193, probe_task, NULL) ? "a task" : "null");
	OSAL_logMsg("probe: taskDelay(forever): %d", OSAL_taskDelay(OSAL_WAIT_FOREVER));
	OSAL_semDelete(probe_task_go);
	OSAL_semDelete(probe_task_done);
}

/* Two tasks that stay until the unload, for ps to show: one at FIFO
 * priority 30, one refused its priority and so a normal task, which sets its
 * own niceness to 5. */
struct probe_stayer {
	const char *name;
	OSAL_Int32 priority;
	OSAL_Int32 nice; /* 0: left alone */
	OSAL_SemId stop, done;
	OSAL_TaskId self;
};

static struct probe_stayer probe_stayers[2] = {
	{"probe_fifo", 30, 0, NULL, NULL, NULL},
	{"probe_nice", 120, 5, NULL, NULL, NULL},
};

static OSAL_Int32 probe_stay(void *arg)
{
	struct probe_stayer *stayer = arg;

	if (stayer->nice)
		OSAL_taskSetUserNice(current, stayer->nice);
	OSAL_semGive(stayer->done);
	OSAL_semAcquire(stayer->stop, OSAL_WAIT_FOREVER);
	OSAL_semGive(stayer->done);
	OSAL_taskDelete(stayer->self);
	return 0;
}

static void probe_start_stayers(void)
{
	unsigned i;

	for (i = 0; i < sizeof(probe_stayers) / sizeof(probe_stayers[0]); i++) {
		struct probe_stayer *stayer = &probe_stayers[i];

		stayer->stop = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
		stayer->done = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
		stayer->self = OSAL_taskCreate(stayer->name, stayer->priority, 0, probe_stay, stayer);
		/* Set up before the next one starts: the log's order is fixed. */
		if (stayer->self)
			OSAL_semAcquire(stayer->done, OSAL_WAIT_FOREVER);
	}
}

static void probe_stop_stayers(void)
{
	unsigned i;

	for (i = 0; i < sizeof(probe_stayers) / sizeof(probe_stayers[0]); i++) {
		struct probe_stayer *stayer = &probe_stayers[i];

		if (stayer->self) {
			OSAL_semGive(stayer->stop);
			OSAL_semAcquire(stayer->done, OSAL_WAIT_FOREVER);
		}
	}
	/* Time enough for the tasks to leave this module's code. */
	OSAL_taskDelay(100);
	for (i = 0; i < sizeof(probe_stayers) / sizeof(probe_stayers[0]); i++) {
		OSAL_semDelete(probe_stayers[i].stop);
		OSAL_semDelete(probe_stayers[i].done);
	}
}

static void probe_queues(void)
{
	static char message[OSAL_MSGQ_MAX_MSG_SIZE];
	char small[16] = "fifteen chars..";
	OSAL_MsgQId queue = OSAL_msgQCreate("probe", 0, sizeof(small));
	OSAL_MsgQId big;
	OSAL_Int32 flag = 5;
	int sent;
	OSAL_MsgQId refused[2];

	int r[3];

	OSAL_logMsg("probe: msgQCreate: %s", queue ? "a queue" : "null");
	r[0] = OSAL_msgQSend(queue, small, sizeof(small), OSAL_NO_WAIT, &flag);
	r[1] = OSAL_msgQSend(queue, small, 15, OSAL_NO_WAIT, NULL);
	r[2] = OSAL_msgQRecv(queue, message, sizeof(message), OSAL_NO_WAIT, NULL);
	OSAL_logMsg("probe: send %d, flag %d, wrong size %d, recv %d", r[0], flag, r[1], r[2]);
	r[0] = OSAL_msgQRecv(queue, message, sizeof(message), OSAL_NO_WAIT, NULL);
	r[1] = OSAL_msgQRecv(queue, message, 8, OSAL_NO_WAIT, NULL);
	r[2] = OSAL_msgQRecv(queue, message, sizeof(message), 5, NULL);
	OSAL_logMsg("probe: recv from empty %d, small buffer %d, timeout 5 %d", r[0], r[1], r[2]);
	OSAL_logMsg("probe: delete %d", OSAL_msgQDelete(queue));
	refused[0] = OSAL_msgQCreate("a/b", 0, 16);
	refused[1] = OSAL_msgQCreate("probe", 0, 2048);
	OSAL_logMsg("probe: name with '/': %s, size 2048: %s", refused[0] ? "a queue" : "null",
		    refused[1] ? "a queue" : "null");
	/* How many of the largest messages the FIFO takes without waiting. */
	big = OSAL_msgQCreate("probe_big", 0, sizeof(message));
	for (sent = 0; big && sent < 1000; sent++) {
		if (OSAL_msgQSend(big, message, sizeof(message), OSAL_NO_WAIT, NULL) != OSAL_SUCCESS)
			break;
	}
	OSAL_logMsg("probe: messages of %u bytes sent without waiting: %d",
		    (unsigned)sizeof(message), sent);
	OSAL_msgQDelete(big);
}

static void probe_address(OSAL_NetAddress *address, OSAL_NetSockType type, int port_number)
{
	OSAL_memSet(address, 0, sizeof(*address));
	address->type = type;
	address->port = OSAL_netHtons((OSAL_Uint16)port_number);
	if (type == OSAL_NET_SOCK_UDP_V6 || type == OSAL_NET_SOCK_TCP_V6)
		address->ipv6[15] = 1;
	else
		address->ipv4 = OSAL_netHtonl(PROBE_LOOPBACK);
}

/* A UDP socket of that kind bound to the loopback, sent a datagram by
 * itself. */
static void probe_udp(OSAL_NetSockType type, int port_number)
{
	static char buffer[70000];
	OSAL_NetSockId sock = -1;
	OSAL_NetAddress local, from;
	OSAL_Int32 size;
	OSAL_Status status;

	int r[4];

	r[0] = OSAL_netSocket(&sock, type);
	OSAL_logMsg("probe: socket(%d): %d", type, r[0]);
	probe_address(&local, type, port_number);
	r[0] = OSAL_netBindSocket(&sock, &local);
	r[1] = OSAL_netSetSocketOptions(&sock, OSAL_NET_SOCK_REUSE, 1);
	r[2] = OSAL_netSetSocketOptions(&sock, OSAL_NET_IP_TOS, 16);
	r[3] = OSAL_netSetSocketOptions(&sock, (OSAL_NetSockOpt)9, 1);
	OSAL_logMsg("probe: bind: %d, reuse %d, tos %d, bad option %d", r[0], r[1], r[2], r[3]);
	OSAL_logMsg("probe: nonblocking: %d", OSAL_netSetSocketOptions(&sock, OSAL_NET_SOCK_NONBLOCKING, 1));
	size = sizeof(buffer);
	status = OSAL_netSocketReceiveFrom(&sock, buffer, &size, &from);
	OSAL_logMsg("probe: receive with nothing there: %d, size %d", status, size);
	size = 5;
	status = OSAL_netSocketSendTo(&sock, "hello", &size, &local);
	OSAL_logMsg("probe: send: %d, size %d", status, size);
	size = sizeof(buffer);
	OSAL_memSet(&from, 0, sizeof(from));
	from.type = type;
	status = OSAL_netSocketReceiveFrom(&sock, buffer, &size, &from);
	OSAL_logMsg("probe: receive: %d, size %d, from port %d, type %d, loopback %d", status, size,
		    OSAL_netNtohs(from.port), from.type,
		    type == OSAL_NET_SOCK_UDP_V6 ? from.ipv6[15] == 1 :
						   from.ipv4 == OSAL_netHtonl(PROBE_LOOPBACK));
	size = 65536;
	status = OSAL_netSocketSendTo(&sock, buffer, &size, &local);
	OSAL_logMsg("probe: send of 65536 bytes: %d, size %d", status, size);
	OSAL_logMsg("probe: close: %d", OSAL_netCloseSocket(&sock));
	size = 5;
	OSAL_logMsg("probe: send on the closed socket: %d", OSAL_netSocketSendTo(&sock, "x", &size, &local));
}

static void probe_network(void)
{
	OSAL_NetSockId sock = -1;
	int r[3];

	probe_udp(OSAL_NET_SOCK_UDP, port);
	probe_udp(OSAL_NET_SOCK_UDP_V6, port + 1);
	r[0] = OSAL_netSocket(&sock, OSAL_NET_SOCK_TCP) && OSAL_netCloseSocket(&sock);
	r[1] = OSAL_netSocket(&sock, OSAL_NET_SOCK_TCP_V6) && OSAL_netCloseSocket(&sock);
	r[2] = OSAL_netSocket(&sock, (OSAL_NetSockType)4);
	OSAL_logMsg("probe: tcp socket: %d, tcp6 socket: %d, kind 4: %d", r[0], r[1], r[2]);
}

static void probe_time(void)
{
	OSAL_SelectTimeval now;
	OSAL_Uint32 key, inner;

	OSAL_logMsg("probe: selectGetTime: %d", OSAL_selectGetTime(&now));
	OSAL_logMsg("probe: usec below a million: %d", now.usec >= 0 && now.usec < 1000000);
	OSAL_logMsg("probe: countDelta(0xfffffff0, 0x10) %u", OSAL_archCountDelta(0xfffffff0u, 0x10u));
	OSAL_logMsg("probe: cyclesToUsec(7000) %d, of -700 %d", OSAL_archCountCyclesToUsec(7000),
		    OSAL_archCountCyclesToUsec(-700));
	OSAL_logMsg("probe: cyclesToKHz(1000) %u", OSAL_archCountCyclesToKHz(1000));
	key = OSAL_archIrqLock();
	inner = OSAL_archIrqLock();
	OSAL_archIrqUnlock(inner);
	OSAL_archIrqUnlock(key);
	OSAL_logMsg("probe: irq lock keys %x %x, interrupt context %d", key, inner,
		    OSAL_archIntContext());
}

static int __init probe_init(void)
{
	probe_memory();
	probe_format();
	probe_semaphores();
	probe_tasks();
	probe_queues();
	probe_network();
	probe_time();
	probe_start_stayers();
	OSAL_logMsg("probe: done");
	return 0;
}

static void __exit probe_exit(void)
{
	probe_stop_stayers();
}

module_init(probe_init);
module_exit(probe_exit);
