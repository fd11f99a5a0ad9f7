// Kernel threads: host threads that run a function as a kernel task of their
// own, daemonize, and the exit call that ends them.
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "arch/mips/cpu.hpp"
#include "fs/file_table.hpp"
#include "hooks.hpp"
#include "kernel/sched.hpp"
#include "lib/fault_inject.hpp"
#include "mm/leaks.hpp"
#include "arch/mips/syscalls.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/sched.h"

namespace {

// An injected failure of kernel_thread (kernel_thread_fail_next).
hostk::FaultAttr thread_fault;
std::atomic<long> thread_calls{0};

// The start of the current kernel thread, where exit lands. Module code is
// built without unwind tables, so the frames between the exit call and the
// thread's start are left by a jump, not unwound; the thread then ends by
// returning, and the host releases its stack as for any thread.
thread_local std::jmp_buf *exit_point = nullptr;

// How much of the starting call a task keeps: enough to reach a module
// that called through osal_kernel.
constexpr std::size_t kStartFrames = 8;

// What the new thread starts with, all made by its creator, so that the
// thread has nothing left to make that could fail.
struct ThreadStart {
    task_struct *task;
    int (*fn)(void *);
    void *arg;
    hostk::ThreadContext *context;
};

// Without CLONE_FILES the child gets its own table with the same files;
// nullptr when there is no memory for it.
files_struct *files_copy(files_struct *from)
{
    files_struct *copy = new (std::nothrow) files_struct;
    if (!copy)
        return nullptr;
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
// initial file table. false when there is no memory for the files.
bool inherit(task_struct *child, task_struct *parent, unsigned long flags)
{
    files_struct *files = parent && parent->files ? parent->files : hostk::init_files();
    child->files = flags & CLONE_FILES ? hostk::files_share(files) : files_copy(files);
    if (!child->files)
        return false;
    if (!parent)
        return true;
    child->policy = parent->policy;
    child->rt_priority = parent->rt_priority;
    child->nice = parent->nice;
    hostk::host_part(child).blocked.store(hostk::host_part(parent).blocked.load());
    return true;
}

// The end of every task that kernel_thread started: its files go, it leaves
// the table with its status, and the thread's own reference is dropped.
void end_task(task_struct *task)
{
    hostk_task &h = hostk::host_part(task);
    hostk::thread_ended_with(h.entry_arg, task->pid, task->comm, !h.killed.load(), task->exit_code);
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
    hostk::adopt_thread_context(start->context);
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

// Starts the thread of a kernel thread: 0, or -EAGAIN when the host has no
// thread for it.
int start_thread(ThreadStart *start)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, kernel_thread_main, start);
    pthread_attr_destroy(&attr);
    return error ? -target::kEAGAIN : 0;
}

}  // namespace

namespace hostk {

void kernel_thread_fail_next() { thread_fault.arm(1, 1, target::kENOMEM); }
long kernel_thread_calls() { return thread_calls.load(std::memory_order_relaxed); }

}  // namespace hostk

extern "C" {

long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
    might_sleep();
    thread_calls.fetch_add(1, std::memory_order_relaxed);
    if (thread_fault.should_fail())
        return -thread_fault.error();
    task_struct *parent = current;
    int error = 0;
    task_struct *task = hostk::task_create(parent ? parent->comm : "kthread", &error);
    if (!task)
        return error;
    pid_t pid = task->pid;
    hostk::host_part(task).entry = reinterpret_cast<std::uintptr_t>(fn);
    hostk::host_part(task).entry_arg = arg;
    hostk::capture_call_site(hostk::host_part(task).started_by, 0, kStartFrames);
    hostk::thread_started_with(arg, pid);

    ThreadStart *start = nullptr;
    if (inherit(task, parent, flags))
        start = new (std::nothrow) ThreadStart{task, fn, arg, hostk::thread_context_create()};
    error = start && start->context ? start_thread(start) : -target::kENOMEM;
    if (error) {
        if (start)
            hostk::thread_context_put(start->context);
        delete start;
        if (task->files)
            hostk::files_put(task->files);
        hostk::pid_release(pid);
        hostk::task_put(task);
        return error;
    }
    return pid;
}

// Names the thread (the command name and the host thread's name, for gdb
// and ps -L), blocks every signal, and moves the thread to the kernel's
// initial file table with the kernel segment.
void daemonize(const char *name, ...)
{
    might_sleep();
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

namespace hostk {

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

}  // namespace hostk
