/* The kernel services that the kernel offers only as inline functions,
 * macros or record fields, as functions for the module's C++ sources
 * (osal_kernel_services.h). Compiled as C against the headers of the kernel
 * that the module is built for, the same file for every kernel. Each
 * function is the kernel's own operation and little more, so that what the
 * module does stays in its C++ sources. */
#include <linux/types.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/hardirq.h>
#include <linux/in.h>
#include <linux/in6.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/net.h>
#include <linux/random.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/socket.h>
#include <linux/string.h>
#include <linux/time.h>
#include <linux/uio.h>
#include <net/sock.h>
#include <asm/fcntl.h>
#include <asm/hazards.h>
#include <asm/mipsmtregs.h>
#include <asm/mipsregs.h>
#include <asm/semaphore.h>
#include <asm/smtc_ipi.h>
#include <asm/socket.h>
#include <asm/uaccess.h>

#include "osal_kernel_services.h"

/* The records of osal_kernel_types.h are the kernel's. A semaphore's
 * storage that does not match means a layout header of another kernel. */
#define OSAL_SAME_LAYOUT(ours, theirs) \
    _Static_assert(sizeof(ours) == sizeof(theirs) && __alignof__(ours) >= __alignof__(theirs), #ours)
#define OSAL_SAME_FIELD(ours, theirs, field) \
    _Static_assert(offsetof(ours, field) == offsetof(theirs, field), #ours "." #field)

OSAL_SAME_LAYOUT(OSAL_KernelSemaphore, struct semaphore);
OSAL_SAME_LAYOUT(OSAL_KernelAddrLimit, mm_segment_t);
OSAL_SAME_LAYOUT(OSAL_KernelSchedParam, struct sched_param);
OSAL_SAME_FIELD(OSAL_KernelSchedParam, struct sched_param, sched_priority);
OSAL_SAME_LAYOUT(OSAL_KernelSockaddrIn, struct sockaddr_in);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn, struct sockaddr_in, sin_family);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn, struct sockaddr_in, sin_port);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn, struct sockaddr_in, sin_addr);
OSAL_SAME_LAYOUT(OSAL_KernelSockaddrIn6, struct sockaddr_in6);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn6, struct sockaddr_in6, sin6_family);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn6, struct sockaddr_in6, sin6_port);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn6, struct sockaddr_in6, sin6_flowinfo);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn6, struct sockaddr_in6, sin6_addr);
OSAL_SAME_FIELD(OSAL_KernelSockaddrIn6, struct sockaddr_in6, sin6_scope_id);

static struct semaphore *_OSAL_kernelSem(OSAL_KernelSemaphore *sem)
{
    return (struct semaphore *)sem;
}

void *OSAL_kernelAlloc(size_t size)
{
    return kmalloc(size, GFP_KERNEL);
}

void OSAL_kernelSemaInit(OSAL_KernelSemaphore *sem, int count)
{
    sema_init(_OSAL_kernelSem(sem), count);
}

void OSAL_kernelDown(OSAL_KernelSemaphore *sem)
{
    down(_OSAL_kernelSem(sem));
}

int OSAL_kernelDownIfAvailable(OSAL_KernelSemaphore *sem)
{
    return !down_trylock(_OSAL_kernelSem(sem));
}

int OSAL_kernelDownInterruptible(OSAL_KernelSemaphore *sem)
{
    return down_interruptible(_OSAL_kernelSem(sem));
}

int OSAL_kernelUp(OSAL_KernelSemaphore *sem)
{
    up(_OSAL_kernelSem(sem));
    return 1;
}

/* up() with its test: the test "count positive" and the increment are one
 * compare-and-swap, so that two of these racing on a taken semaphore cannot
 * both add a unit, and the count never passes 1 through them: the loser sees
 * the winner's unit. As in up(), a count still 0 or below after the increment
 * means sleepers, and __up() hands the unit to the first. */
int OSAL_kernelUpUnlessAvailable(OSAL_KernelSemaphore *sem)
{
    struct semaphore *s = _OSAL_kernelSem(sem);
    int count = atomic_read(&s->count);
    for (;;) {
        int seen;
        if (count > 0)
            return 0;
        seen = atomic_cmpxchg(&s->count, count, count + 1);
        if (seen == count)
            break;
        count = seen;
    }
    if (count + 1 <= 0)
        __up(s);
    return 1;
}

OSAL_KernelAddrLimit OSAL_kernelEnterKernelDs(void)
{
    OSAL_KernelAddrLimit saved;
    saved.seg = get_fs().seg;
    set_fs(KERNEL_DS);
    return saved;
}

void OSAL_kernelSetFs(OSAL_KernelAddrLimit limit)
{
    mm_segment_t segment;
    segment.seg = limit.seg;
    set_fs(segment);
}

struct task_struct *OSAL_kernelCurrent(void)
{
    return current;
}

int OSAL_kernelCurrentPid(void)
{
    return current->pid;
}

char *OSAL_kernelCurrentComm(void)
{
    return current->comm;
}

void OSAL_kernelSetCurrentState(long state)
{
    set_current_state(state);
}

unsigned long OSAL_kernelJiffies(void)
{
    return jiffies;
}

void OSAL_kernelRcuReadLock(void)
{
    rcu_read_lock();
}

void OSAL_kernelRcuReadUnlock(void)
{
    rcu_read_unlock();
}

int OSAL_kernelSockBind(struct socket *sock, void *address, int length)
{
    return sock->ops->bind(sock, (struct sockaddr *)address, length);
}

int OSAL_kernelSockProtoSetOpt(struct socket *sock, int level, int optname, char *optval, int optlen)
{
    return sock->ops->setsockopt(sock, level, optname, optval, optlen);
}

void OSAL_kernelSockSetNonblocking(struct socket *sock, int nonblocking)
{
    if (nonblocking)
        sock->file->f_flags |= O_NONBLOCK;
    else
        sock->file->f_flags &= ~(unsigned int)O_NONBLOCK;
}

void OSAL_kernelSockPut(struct socket *sock)
{
    fput(sock->file);
}

/* A one-piece message. The socket layer's calls do not look at the file's
 * O_NONBLOCK flag, so it becomes MSG_DONTWAIT here, read afresh each call. */
static void _OSAL_kernelBuildMessage(struct socket *sock, void *address, int length, struct iovec *piece,
                                     struct msghdr *msg)
{
    msg->msg_name = address;
    msg->msg_namelen = length;
    msg->msg_iov = piece;
    msg->msg_iovlen = 1;
    msg->msg_control = NULL;
    msg->msg_controllen = 0;
    msg->msg_flags = (sock->file->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
}

int OSAL_kernelSockSend(struct socket *sock, void *address, int length, const void *data, size_t size)
{
    struct iovec piece;
    struct msghdr msg;
    piece.iov_base = (void *)data;
    piece.iov_len = size;
    _OSAL_kernelBuildMessage(sock, address, length, &piece, &msg);
    return sock_sendmsg(sock, &msg, size);
}

int OSAL_kernelSockRecv(struct socket *sock, void *address, int length, void *buf, size_t size)
{
    struct iovec piece;
    struct msghdr msg;
    piece.iov_base = buf;
    piece.iov_len = size;
    _OSAL_kernelBuildMessage(sock, address, length, &piece, &msg);
    return sock_recvmsg(sock, &msg, size, (int)msg.msg_flags);
}

void OSAL_kernelGetTimeOfDay(long *sec, long *usec)
{
    struct timeval now;
    do_gettimeofday(&now);
    *sec = now.tv_sec;
    *usec = now.tv_usec;
}

unsigned int OSAL_kernelReadCount(void)
{
    return read_c0_count();
}

unsigned int OSAL_kernelReadTcStatus(void)
{
    return read_c0_tcstatus();
}

void OSAL_kernelWriteTcStatus(unsigned int status)
{
    write_c0_tcstatus(status);
    _ehb();
}

int OSAL_kernelPreemptCount(void)
{
    return preempt_count();
}
