// Kernel threads: host threads that run a function as a kernel task of their
// own, daemonize, and the exit call that ends them.
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "files.hpp"
#include "hostk.hpp"
#include "syscall.hpp"
#include "task.hpp"

#include "abi.hpp"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/sched.h"

namespace {

std::atomic<bool> fail_next_thread{false};
std::atomic<long> thread_calls{0};

// The start of the current kernel thread, where exit lands. Module code is
// built without unwind tables, so the frames between the exit call and the
// thread's start are left by a jump, not unwound; the thread then ends by
// returning, and the host releases its stack as for any thread.
thread_local std::jmp_buf *exit_point = nullptr;

struct ThreadStart {
    task_struct *task;
    int (*fn)(void *);
    void *arg;
};

// Without CLONE_FILES the child gets its own table with the same files.
files_struct *files_copy(files_struct *from)
{
    files_struct *copy = new files_struct;
    std::lock_guard guard(from->lock);
    for (int fd = 0; fd < files_struct::kMaxFds; ++fd) {
        if (!from->fds[fd])
            continue;
        hostk::file_get(from->fds[fd]);
        copy->fds[fd] = from->fds[fd];
    }
    return copy;
}

// What a kernel thread takes from its creator: files, scheduling, the
// blocked-signal mask. A creator that is not a task hands on the kernel's
// initial file table.
void inherit(task_struct *child, task_struct *parent, unsigned long flags)
{
    files_struct *files = parent && parent->files ? parent->files : hostk::init_files();
    child->files = flags & CLONE_FILES ? hostk::files_share(files) : files_copy(files);
    if (!parent)
        return;
    child->policy = parent->policy;
    child->rt_priority = parent->rt_priority;
    child->nice = parent->nice;
    hostk::host_part(child).blocked.store(hostk::host_part(parent).blocked.load());
}

// The end of every task that kernel_thread started: its files go, it leaves
// the table with its status, and the thread's own reference is dropped.
void end_task(task_struct *task)
{
    hostk::files_put(task->files);
    task->files = nullptr;
    hostk::release_user_memory(task);
    __atomic_store_n(&task->state, TASK_DEAD, __ATOMIC_SEQ_CST);
    hostk::task_unhash(task);
    hostk::set_current(nullptr);
    hostk::task_put(task);
}

void *kernel_thread_main(void *raw_start)
{
    ThreadStart *start = static_cast<ThreadStart *>(raw_start);
    task_struct *task = start->task;
    int (*fn)(void *) = start->fn;
    void *arg = start->arg;
    delete start;

    hostk::host_part(task).host_tid.store(gettid(), std::memory_order_release);
    hostk::set_current(task);
    std::jmp_buf exit_jump;
    exit_point = &exit_jump;
    if (setjmp(exit_jump) == 0)
        task->exit_code = fn(arg) & 0xff;
    exit_point = nullptr;
    end_task(task);
    return nullptr;
}

// exit(status): ends the calling kernel thread. A user process of the hosted
// kernel is a host thread that the runner or a test owns and ends itself,
// so the call is refused there.
long sys_exit(long status, long, long, long)
{
    if (!exit_point)
        return -target::kEPERM;
    current->exit_code = static_cast<int>(status & 0xff);
    std::longjmp(*exit_point, 1);
}

const hostk::SyscallRegistration exit_call{target::kNR_exit, "exit", sys_exit};

}  // namespace

namespace hostk {

void kernel_thread_fail_next() { fail_next_thread.store(true); }
long kernel_thread_calls() { return thread_calls.load(std::memory_order_relaxed); }

}  // namespace hostk

extern "C" {

long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
    thread_calls.fetch_add(1, std::memory_order_relaxed);
    if (fail_next_thread.exchange(false))
        return -target::kENOMEM;
    task_struct *parent = current;
    task_struct *task = hostk::task_create(parent ? parent->comm : "kthread");
    if (!task)
        return -target::kEAGAIN;
    inherit(task, parent, flags);
    pid_t pid = task->pid;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    ThreadStart *start = new ThreadStart{task, fn, arg};
    int error = pthread_create(&thread, &attr, kernel_thread_main, start);
    pthread_attr_destroy(&attr);
    if (error) {
        delete start;
        hostk::files_put(task->files);
        hostk::pid_release(pid);
        hostk::task_put(task);
        return -target::kEAGAIN;
    }
    return pid;
}

// Names the thread (the command name and the host thread's name, for gdb
// and ps -L), blocks every signal, and moves the thread to the kernel's
// initial file table with the kernel segment.
void daemonize(const char *name, ...)
{
    task_struct *task = current;
    char comm[TASK_COMM_LEN];
    va_list args;
    va_start(args, name);
    vsnprintf(comm, sizeof comm, name, args);
    va_end(args);
    hostk::task_set_comm(task, comm);
    pthread_setname_np(pthread_self(), comm);

    hostk::host_part(task).blocked.store(~0UL);
    hostk::files_put(task->files);
    task->files = hostk::files_share(hostk::init_files());
    set_fs(KERNEL_DS);
}

}  // extern "C"

EXPORT_SYMBOL(kernel_thread);
EXPORT_SYMBOL(daemonize);
