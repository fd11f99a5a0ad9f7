/* The numbers of the kernel that the module is built against, read from that
 * kernel's own headers: the size of the records the module embeds, and the
 * constants of the interfaces it calls. The C++ sources include no kernel
 * header, so they see these numbers only through osal_kernel_layout.h.
 *
 * This file is compiled to assembly and never linked: every OSAL_LAYOUT()
 * leaves a line '.ascii "->NAME VALUE"' there (a string, so that an
 * assembler that reads inline assembly accepts it), which
 * osal_kernel_layout.sh turns into "#define NAME VALUE". */
#include <linux/types.h>
#include <linux/fcntl.h>
#include <linux/hardirq.h>
#include <linux/in.h>
#include <linux/jiffies.h>
#include <linux/sched.h>
#include <linux/socket.h>
#include <linux/stat.h>
#include <asm/mipsmtregs.h>
#include <asm/semaphore.h>
#include <asm/socket.h>
#include <asm/unistd.h>

#define OSAL_LAYOUT(name, value) __asm__ __volatile__("\n.ascii \"->" #name " %0\"" : : "i"(value))

void osal_kernel_layout(void);

void osal_kernel_layout(void)
{
    /* Records. */
    OSAL_LAYOUT(OSAL_KERNEL_SEMAPHORE_SIZE, sizeof(struct semaphore));
    OSAL_LAYOUT(OSAL_KERNEL_SEMAPHORE_ALIGN, __alignof__(struct semaphore));

    /* Tasks. */
    OSAL_LAYOUT(OSAL_KERNEL_HZ, HZ);
    OSAL_LAYOUT(OSAL_KERNEL_TASK_COMM_LEN, TASK_COMM_LEN);
    OSAL_LAYOUT(OSAL_KERNEL_TASK_INTERRUPTIBLE, TASK_INTERRUPTIBLE);
    OSAL_LAYOUT(OSAL_KERNEL_TASK_UNINTERRUPTIBLE, TASK_UNINTERRUPTIBLE);
    OSAL_LAYOUT(OSAL_KERNEL_PIDTYPE_PID, PIDTYPE_PID);
    OSAL_LAYOUT(OSAL_KERNEL_SIGKILL, SIGKILL);
    OSAL_LAYOUT(OSAL_KERNEL_SCHED_FIFO, SCHED_FIFO);
    OSAL_LAYOUT(OSAL_KERNEL_CLONE_FS, CLONE_FS);
    OSAL_LAYOUT(OSAL_KERNEL_CLONE_FILES, CLONE_FILES);
    OSAL_LAYOUT(OSAL_KERNEL_CLONE_SIGHAND, CLONE_SIGHAND);

    /* System calls (MIPS o32 numbers) and their arguments. */
    OSAL_LAYOUT(OSAL_KERNEL_NR_EXIT, __NR_exit);
    OSAL_LAYOUT(OSAL_KERNEL_NR_READ, __NR_read);
    OSAL_LAYOUT(OSAL_KERNEL_NR_WRITE, __NR_write);
    OSAL_LAYOUT(OSAL_KERNEL_NR_OPEN, __NR_open);
    OSAL_LAYOUT(OSAL_KERNEL_NR_CLOSE, __NR_close);
    OSAL_LAYOUT(OSAL_KERNEL_NR_MKNOD, __NR_mknod);
    OSAL_LAYOUT(OSAL_KERNEL_NR_ACCESS, __NR_access);
    OSAL_LAYOUT(OSAL_KERNEL_NR_FCNTL, __NR_fcntl);
    OSAL_LAYOUT(OSAL_KERNEL_NR_SCHED_SETSCHEDULER, __NR_sched_setscheduler);
    OSAL_LAYOUT(OSAL_KERNEL_NR_SOCKET, __NR_socket);
    OSAL_LAYOUT(OSAL_KERNEL_O_RDWR, O_RDWR);
    OSAL_LAYOUT(OSAL_KERNEL_O_NONBLOCK, O_NONBLOCK);
    OSAL_LAYOUT(OSAL_KERNEL_F_GETFL, F_GETFL);
    OSAL_LAYOUT(OSAL_KERNEL_F_SETFL, F_SETFL);
    OSAL_LAYOUT(OSAL_KERNEL_S_IFIFO, S_IFIFO);

    /* Sockets. */
    OSAL_LAYOUT(OSAL_KERNEL_AF_INET, AF_INET);
    OSAL_LAYOUT(OSAL_KERNEL_AF_INET6, AF_INET6);
    OSAL_LAYOUT(OSAL_KERNEL_SOCK_DGRAM, SOCK_DGRAM);
    OSAL_LAYOUT(OSAL_KERNEL_SOCK_STREAM, SOCK_STREAM);
    OSAL_LAYOUT(OSAL_KERNEL_IPPROTO_UDP, IPPROTO_UDP);
    OSAL_LAYOUT(OSAL_KERNEL_IPPROTO_TCP, IPPROTO_TCP);
    OSAL_LAYOUT(OSAL_KERNEL_SOL_SOCKET, SOL_SOCKET);
    OSAL_LAYOUT(OSAL_KERNEL_SO_REUSEADDR, SO_REUSEADDR);
    OSAL_LAYOUT(OSAL_KERNEL_SOL_IP, SOL_IP);
    OSAL_LAYOUT(OSAL_KERNEL_IP_TOS, IP_TOS);

    /* The processor and interrupt context. */
    OSAL_LAYOUT(OSAL_KERNEL_TCSTATUS_IXMT, TCSTATUS_IXMT);
    OSAL_LAYOUT(OSAL_KERNEL_IRQ_MASK, HARDIRQ_MASK | SOFTIRQ_MASK);
}
