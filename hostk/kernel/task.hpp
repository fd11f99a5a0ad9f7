// The hosted kernel's private part of a task, and the task operations that
// the rest of hostk builds on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <pthread.h>

#include "linux/sched.h"
#include "debug/stacktrace.hpp"

namespace hostk {
struct ThreadContext;
}

struct hostk_task {
    // Futex word of the task's own waker: every wake-up and every signal
    // bumps it, so a sleeper that read it before testing its condition
    // cannot miss one.
    std::atomic<unsigned> wake_seq{0};
    std::atomic<unsigned long> pending{0};  // pending signals, bit (sig - 1)
    std::atomic<unsigned long> blocked{0};  // blocked signals, bit (sig - 1)
    // Set while the task waits on a host descriptor: wake-ups then also go
    // through wake_fd, an eventfd polled beside the descriptor. Made with
    // the task, so that no such wait can fail for want of it.
    std::atomic<bool> polling{false};
    int wake_fd = -1;
    bool user_process = false;
    pthread_t thread{};
    // The thread context that runs the task, where its interrupts go, with a
    // reference of its own on it (arch/mips/cpu.cpp; guarded there).
    hostk::ThreadContext *context = nullptr;
    // The next task waiting to be freed once no read-side section is open.
    task_struct *deferred_next = nullptr;
    // The host thread's id, for host scheduling calls (0 until known).
    std::atomic<pid_t> host_tid{0};
    // One of the kernel's own threads (ksoftirqd), not a client's: the
    // shutdown report leaves it out.
    std::atomic<bool> kernel_own{false};
    // What kernel_thread started: the function and its argument (a kernel
    // thread's only; for reports). killed: a kill signal was sent to it.
    std::uintptr_t entry = 0;
    const void *entry_arg = nullptr;
    // The call that started it (a kernel thread's only), a few frames deep:
    // a thread a module started is on its way into the module's code before
    // any of it is on its stack.
    hostk::Trace started_by;
    std::atomic<bool> killed{false};
    // What the task sleeps on, for the task dump: kind (a WaitKind), the
    // object (semaphore) or host descriptor (FIFO, socket).
    std::atomic<int> wait_kind{0};
    std::atomic<const void *> wait_object{nullptr};
    std::atomic<int> wait_fd{-1};
    // Where the task went to sleep, where a signal's trace cannot be had
    // from inside a system call (hostk::kTraceAtSleep). The task writes it
    // while others may read it: sleep_trace_seq is odd during a write, and
    // a reader keeps a copy only if the number was even and unchanged over it.
    hostk::Trace sleep_trace;
    std::atomic<unsigned> sleep_trace_seq{0};
};

namespace hostk {

enum class WaitKind { none, semaphore, delay, descriptor, other };

// Marks what the current task is about to sleep on, until the returned
// guard goes (the sleep is over).
class WaitingOn {
public:
    WaitingOn(task_struct *task, WaitKind kind, const void *object = nullptr, int host_fd = -1);
    ~WaitingOn();
    WaitingOn(const WaitingOn &) = delete;
    WaitingOn &operator=(const WaitingOn &) = delete;

private:
    hostk_task *task_;
    int previous_kind_;
};

// The tasks in the table, each with a reference that the caller drops with
// task_put, in pid order.
std::vector<task_struct *> task_snapshot();

// A new task named comm, with one reference, a pid, in the task table, and
// its waker; nullptr when any of them cannot be had, with the negative
// target error number in error: -EAGAIN (no pid free), -ENOMEM, or what the
// host said about the waker (-EMFILE when its descriptors ran out).
task_struct *task_create(const char *comm, int *error = nullptr);
void task_get(task_struct *task);
// Drops a reference; the last one frees the task.
void task_put(task_struct *task);
// Frees the record of a task whose last reference went, at once (fork.cpp);
// free_task_after_readers waits, while a read-side section is open, until
// none is (rcupdate.cpp).
void task_free(task_struct *task);
void free_task_after_readers(task_struct *task);

inline hostk_task &host_part(task_struct *task) { return *task->hostk; }

// The first half of a wake-up: a sleeping task (interruptible or not) is
// made running; false when it was not asleep. A thread that sleeps already
// notices only once task_kick wakes it.
bool task_mark_running(task_struct *task);
// Wakes every sleep of the task, whatever its state, so that it re-tests its
// condition (used for signals).
void task_kick(task_struct *task);

// Interruptible wait of the current task until the host descriptor has one
// of events (poll flags): 0 when it has, -EINTR when a signal is pending.
int wait_host_fd(int host_fd, short events);

// Whether the current task may pass [address, address + size) where a
// kernel entry expects its own memory: always with KERNEL_DS; with USER_DS
// only inside the process's user memory.
bool access_ok(const void *address, std::size_t size);
// The length of the string at string as the current task may pass it, by
// the same rule: -EFAULT when it runs out of what the task may pass before
// its terminator; max when no terminator comes within max bytes.
long user_strnlen(const char *string, std::size_t max);
void release_user_memory(task_struct *task);

// The task table: pid allocation and lookup (pid.cpp). pid_alloc yields
// -EAGAIN when every pid below the limit is in use.
pid_t pid_alloc(task_struct *task);
void pid_release(pid_t pid);
// Takes an ended task out of the table and keeps its exit status for
// wait_task_exit; its pid is free from here on.
void task_unhash(task_struct *task);
// Writes the command name (at most TASK_COMM_LEN - 1 characters).
void task_set_comm(task_struct *task, const char *comm);
// The command name into out, read as task_set_comm may be writing it.
void task_comm(const task_struct *task, char (&out)[TASK_COMM_LEN]);
// Marks one of the kernel's own threads (ksoftirqd): reports and the trace
// leave it out.
void task_mark_kernel_own(task_struct *task);
// Whether task is the only one in the table apart from the kernel's own:
// the only user process or client thread that there is.
bool only_client_task(const task_struct *task);

}  // namespace hostk
