// The hosted kernel's private part of a task, and the task operations that
// the rest of hostk builds on.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <pthread.h>

#include "linux/sched.h"

namespace hostk {
struct ThreadContext;
}

struct hostk_task {
    std::atomic<int> usage{1};
    // Futex word of the task's own waker: every wake-up and every signal
    // bumps it, so a sleeper that read it before testing its condition
    // cannot miss one.
    std::atomic<unsigned> wake_seq{0};
    std::atomic<unsigned long> pending{0};  // pending signals, bit (sig - 1)
    std::atomic<unsigned long> blocked{0};  // blocked signals, bit (sig - 1)
    // Set while the task waits on a host descriptor: wake-ups then also go
    // through wake_fd, an eventfd polled beside the descriptor.
    std::atomic<bool> polling{false};
    int wake_fd = -1;
    bool user_process = false;
    pthread_t thread{};
    // The thread context that runs the task, where its interrupts go (cpu.cpp).
    std::shared_ptr<hostk::ThreadContext> context;
    // The host thread's id, for host scheduling calls (0 until known).
    std::atomic<pid_t> host_tid{0};
};

namespace hostk {

// The task of the calling thread, which get_current() returns, for hostk's
// own code on its hot paths.
extern constinit thread_local task_struct *current_task;

// A new task named comm, with one reference, a pid, in the task table;
// nullptr when no pid is free.
task_struct *task_create(const char *comm);
void task_get(task_struct *task);
// Drops a reference; the last one frees the task.
void task_put(task_struct *task);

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

// The task table: pid allocation and lookup (sched.cpp). pid_alloc yields
// -EAGAIN when every pid below the limit is in use.
pid_t pid_alloc(task_struct *task);
void pid_release(pid_t pid);
// Takes an ended task out of the table and keeps its exit status for
// wait_task_exit; its pid is free from here on.
void task_unhash(task_struct *task);
// Writes the command name (at most TASK_COMM_LEN - 1 characters).
void task_set_comm(task_struct *task, const char *comm);

}  // namespace hostk
