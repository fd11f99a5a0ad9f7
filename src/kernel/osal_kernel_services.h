/* The kernel services that the module uses, for its C++ sources, which
 * include no kernel header: the kernel's headers are C and do not compile
 * as C++.
 *
 * Two kinds of declaration, all with C linkage:
 * - functions that the kernel exports, declared as Linux 2.6.22 declares
 *   them, over incomplete kernel types;
 * - OSAL_kernel functions (osal_kernel_services.c) for what the kernel
 *   offers only as an inline function, a macro or a record field:
 *   semaphores, the address limit, the current task, the socket
 *   operations, processor registers.
 * osal_kernel_services.c includes this header beside the kernel's own, so
 * that the compiler holds every declaration here to the kernel's. */
#ifndef OSAL_KERNEL_SERVICES_H
#define OSAL_KERNEL_SERVICES_H

#include <stdarg.h>

#include "osal_kernel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct socket;
struct task_struct;

/* Log and format. */
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vsnprintf(char *buf, __SIZE_TYPE__ size, const char *fmt, va_list args) __attribute__((format(printf, 3, 0)));
int snprintf(char *buf, __SIZE_TYPE__ size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* Memory and random octets. */
void kfree(const void *block);
void *memset(void *s, int c, __SIZE_TYPE__ count);
void *memcpy(void *to, const void *from, __SIZE_TYPE__ count);
int memcmp(const void *a, const void *b, __SIZE_TYPE__ count);
void get_random_bytes(void *buf, int nbytes);

/* Threads. */
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void daemonize(const char *name, ...) __attribute__((format(printf, 1, 2)));
struct task_struct *find_task_by_pid_type(int type, int pid);
void force_sig(int sig, struct task_struct *task);
int wake_up_process(struct task_struct *task);
void set_user_nice(struct task_struct *task, long nice);
long schedule_timeout(long timeout);

/* Sockets. */
struct socket *sockfd_lookup(int fd, int *err);
int sock_setsockopt(struct socket *sock, int level, int optname, char *optval, int optlen);

/* SMTC: re-posts the inter-processor interrupts deferred while the calling
 * thread context was interrupt exempt. */
void smtc_ipi_replay(void);

/* kmalloc(size, GFP_KERNEL): may sleep; null when no memory is left. */
void *OSAL_kernelAlloc(__SIZE_TYPE__ size);

/* The counting semaphore: sema_init, down, down_trylock, down_interruptible,
 * up. The calls that give or try to take a unit answer 1 when a unit went
 * over and 0 when none did, so that a caller whose own answer is that word
 * can hand the call on and return what it returns. */
void OSAL_kernelSemaInit(OSAL_KernelSemaphore *sem, int count);
void OSAL_kernelDown(OSAL_KernelSemaphore *sem);
/* down_trylock(): 1 when it took a unit, 0 (count unchanged) when none was
 * available. */
int OSAL_kernelDownIfAvailable(OSAL_KernelSemaphore *sem);
int OSAL_kernelDownInterruptible(OSAL_KernelSemaphore *sem);
/* up(): always 1. */
int OSAL_kernelUp(OSAL_KernelSemaphore *sem);
/* up() only while no unit is available: 1 when it added one, 0 when the
 * count was positive and is left alone. */
int OSAL_kernelUpUnlessAvailable(OSAL_KernelSemaphore *sem);

/* The calling thread's address limit: set_fs(KERNEL_DS), returning what
 * get_fs read before (the bracket's opening, in one call), and set_fs. */
OSAL_KernelAddrLimit OSAL_kernelEnterKernelDs(void);
void OSAL_kernelSetFs(OSAL_KernelAddrLimit limit);

/* The current task: current, its pid, its command name (an array of
 * OSAL_KERNEL_TASK_COMM_LEN characters), set_current_state. */
struct task_struct *OSAL_kernelCurrent(void);
int OSAL_kernelCurrentPid(void);
char *OSAL_kernelCurrentComm(void);
void OSAL_kernelSetCurrentState(long state);

/* The tick counter, jiffies. */
unsigned long OSAL_kernelJiffies(void);

/* rcu_read_lock, rcu_read_unlock: a task found inside stays valid to the
 * unlock. */
void OSAL_kernelRcuReadLock(void);
void OSAL_kernelRcuReadUnlock(void);

/* A socket found by sockfd_lookup: its protocol's bind and setsockopt
 * (sock->ops), O_NONBLOCK of its file, and fput of its file. */
int OSAL_kernelSockBind(struct socket *sock, void *address, int length);
int OSAL_kernelSockProtoSetOpt(struct socket *sock, int level, int optname, char *optval, int optlen);
void OSAL_kernelSockSetNonblocking(struct socket *sock, int nonblocking);
void OSAL_kernelSockPut(struct socket *sock);

/* sock_sendmsg and sock_recvmsg of one piece of size octets, to address or
 * from a sender written to address (length octets of room), with a message
 * header built for the call; the socket layer's result. A file with
 * O_NONBLOCK set makes the call MSG_DONTWAIT. */
int OSAL_kernelSockSend(struct socket *sock, void *address, int length, const void *data, __SIZE_TYPE__ size);
int OSAL_kernelSockRecv(struct socket *sock, void *address, int length, void *buf, __SIZE_TYPE__ size);

/* do_gettimeofday. */
void OSAL_kernelGetTimeOfDay(long *sec, long *usec);

/* The processor: the Count register, TCStatus (a write is followed by the
 * execution hazard barrier, ehb), and the current preempt_count. */
unsigned int OSAL_kernelReadCount(void);
unsigned int OSAL_kernelReadTcStatus(void);
void OSAL_kernelWriteTcStatus(unsigned int status);
int OSAL_kernelPreemptCount(void);

#ifdef __cplusplus
} /* extern "C" */

/* The kernel-address bracket, for a scope: from construction to destruction
 * the calling thread's address limit is the kernel segment, so that kernel
 * buffers pass where the kernel expects memory of the calling process. On
 * every path out of the scope the limit goes back to the value it had (not
 * to the user segment: a caller that ran with the kernel segment keeps it).
 * Brackets are never nested. */
class OSAL_KernelAddressBracket {
public:
    OSAL_KernelAddressBracket() : saved_(OSAL_kernelEnterKernelDs()) {}
    ~OSAL_KernelAddressBracket() { OSAL_kernelSetFs(saved_); }
    OSAL_KernelAddressBracket(const OSAL_KernelAddressBracket &) = delete;
    OSAL_KernelAddressBracket &operator=(const OSAL_KernelAddressBracket &) = delete;

private:
    OSAL_KernelAddrLimit saved_;
};
#endif

#endif
