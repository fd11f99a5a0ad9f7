/* Tasks, the current task and the kernel's sleep protocol. */
#ifndef _HOSTK_LINUX_SCHED_H
#define _HOSTK_LINUX_SCHED_H

#include "types.h"
#include "../asm/atomic.h"
#include "../asm/uaccess.h"

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define TASK_STOPPED 4
#define TASK_DEAD 64

#define TASK_COMM_LEN 16

/* Scheduling policies. */
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define MAX_USER_RT_PRIO 100
#define MAX_RT_PRIO MAX_USER_RT_PRIO

/* Clone flags that kernel_thread callers pass, and (below) the scheduling
 * parameter. hostk's own sources are built beside the host C library
 * (__HOSTK_HOST_LIBC), which defines both with the same values and layout
 * (arch/mips/abi.cpp checks them): they take the host's, modules these. */
#ifndef __HOSTK_HOST_LIBC
#define CSIGNAL 0x000000ff
#define CLONE_VM 0x00000100
#define CLONE_FS 0x00000200
#define CLONE_FILES 0x00000400
#define CLONE_SIGHAND 0x00000800
#endif

#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

struct files_struct;
struct hostk_task;

/* The per-thread record that arch code keeps beside the task. */
struct thread_info {
	mm_segment_t addr_limit;
	/* Preemption count in bits 0-7, soft-interrupt count in bits 8-15,
	 * hard-interrupt count in bits 16-27, PREEMPT_ACTIVE in bit 28. */
	int preempt_count;
};

struct task_struct {
	volatile long state;
	/* References; the last one frees the task. */
	atomic_t usage;
	struct thread_info thread_info;
	pid_t pid;
	int policy;
	int rt_priority;
	int nice;
	int exit_code;
	char comm[TASK_COMM_LEN];
	struct files_struct *files;
	/* The hosted kernel's own part of the task: host thread, waker,
	 * signals. */
	struct hostk_task *hostk;
};

#ifndef __HOSTK_HOST_LIBC
struct sched_param {
	int sched_priority;
};
#endif

__HOSTK_BEGIN_DECLS

/* On the target the current task is read through a register; here the
 * kernel keeps it in a word of each host thread, read inline. The kernel's
 * executable defines the word, so every module finds it at a fixed offset
 * from the thread pointer (the initial-exec model): one load, no call. */
extern __thread struct task_struct *hostk_current_task __attribute__((__tls_model__("initial-exec")));
static __inline__ struct task_struct *get_current(void) { return hostk_current_task; }
#define current get_current()
#define current_thread_info() (&current->thread_info)

/* The sleep protocol: set the state, test the condition, schedule. A wake-up
 * between the state change and schedule() is never lost. */
void hostk_set_current_state(long state);
#define set_current_state(s) hostk_set_current_state(s)
#define __set_current_state(s) hostk_set_current_state(s)
void schedule(void);
/* Sleeps for at most timeout ticks in the state set before; returns the ticks
 * left (0 when the time ran out). */
long schedule_timeout(long timeout);
/* Wakes p if it sleeps or is about to; returns 1 if it did. */
int wake_up_process(struct task_struct *p);

/* Signals. force_sig reaches a task that blocks every signal. */
#define SIGKILL 9
/* The target tests a flag of the task's thread_info; here the signal state
 * is the hosted kernel's. */
int hostk_signal_pending(struct task_struct *p);
static __inline__ int signal_pending(struct task_struct *p) { return unlikely(hostk_signal_pending(p)); }
void force_sig(int sig, struct task_struct *p);

/* Kernel threads. */
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void daemonize(const char *name, ...) __attribute__((format(printf, 1, 2)));

enum pid_type { PIDTYPE_PID, PIDTYPE_PGID, PIDTYPE_SID, PIDTYPE_MAX };
struct task_struct *find_task_by_pid_type(int type, pid_t nr);
void set_user_nice(struct task_struct *p, long nice);

/* Frees a task whose last reference went. The kernel does not export it:
 * a module that drops a task reference cannot load. */
void __put_task_struct(struct task_struct *t);

__HOSTK_END_DECLS

/* Task references, inline as on the target. */
static __inline__ void get_task_struct(struct task_struct *t) { atomic_inc(&t->usage); }
static __inline__ void put_task_struct(struct task_struct *t)
{
	if (atomic_dec_and_test(&t->usage))
		__put_task_struct(t);
}

#endif
