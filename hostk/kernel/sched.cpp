// The current task and the kernel's sleep protocol: every wait of the hosted
// kernel (semaphores, delays, FIFO and socket waits) goes through here.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "debug/sleep_in_atomic.hpp"
#include "arch/mips/cpu.hpp"
#include "kernel/futex.hpp"
#include "kernel/sched.hpp"
#include "kernel/task.hpp"
#include "kernel/jiffies.hpp"

#include "arch/mips/abi.hpp"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/module.h"

__thread task_struct *hostk_current_task = nullptr;

namespace {

long load_state(task_struct *task) { return __atomic_load_n(&task->state, __ATOMIC_SEQ_CST); }

bool interrupted(task_struct *task)
{
    return load_state(task) == TASK_INTERRUPTIBLE && signal_pending(task);
}

// Sleeps the current task in the state it set until it is woken, or, for an
// interruptible sleep, a signal is pending, or the deadline passes.
void sleep_current(const timespec *deadline)
{
    hostk::check_schedule();
    task_struct *task = hostk_current_task;
    hostk_task &h = hostk::host_part(task);
    for (;;) {
        unsigned seen = h.wake_seq.load(std::memory_order_seq_cst);
        // A sleeping thread context takes its interrupts: a raiser kicks it.
        hostk::take_interrupts();
        if (load_state(task) == TASK_RUNNING || interrupted(task))
            break;
        timespec relative{};
        if (deadline) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left = (deadline->tv_sec - now.tv_sec) * 1000000000LL +
                             (deadline->tv_nsec - now.tv_nsec);
            if (left <= 0)
                break;
            relative.tv_sec = left / 1000000000LL;
            relative.tv_nsec = left % 1000000000LL;
        }
        hostk::futex_wait(&h.wake_seq, seen, deadline ? &relative : nullptr);
    }
    __atomic_store_n(&task->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
}

}  // namespace

namespace hostk {

void set_current(task_struct *task)
{
    hostk_current_task = task;
    if (task)
        bind_thread_context(task);
}

bool task_mark_running(task_struct *task)
{
    long state = load_state(task);
    while (state == TASK_INTERRUPTIBLE || state == TASK_UNINTERRUPTIBLE) {
        if (__atomic_compare_exchange_n(&task->state, &state, TASK_RUNNING, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return true;
    }
    return false;
}

void task_kick(task_struct *task)
{
    hostk_task &h = host_part(task);
    h.wake_seq.fetch_add(1, std::memory_order_seq_cst);
    futex_wake_all(&h.wake_seq);
    if (h.polling.load(std::memory_order_seq_cst)) {
        eventfd_write(h.wake_fd, 1);
    }
}

WaitingOn::WaitingOn(task_struct *task, WaitKind kind, const void *object, int host_fd)
    : task_(task ? task->hostk : nullptr), previous_kind_(0)
{
    if (!task_)
        return;
    previous_kind_ = task_->wait_kind.load(std::memory_order_relaxed);
    // An inner wait (a FIFO wait inside a system call) says more: it wins.
    task_->wait_object.store(object, std::memory_order_relaxed);
    task_->wait_fd.store(host_fd, std::memory_order_relaxed);
    if (kTraceAtSleep && previous_kind_ == 0)
        record_sleep_trace(task);
    task_->wait_kind.store(static_cast<int>(kind), std::memory_order_release);
}

WaitingOn::~WaitingOn()
{
    if (task_)
        task_->wait_kind.store(previous_kind_, std::memory_order_release);
}

int wait_host_fd(int host_fd, short events)
{
    task_struct *task = hostk_current_task;
    hostk_task &h = host_part(task);
    hostk::check_schedule();
    hostk::WaitingOn waiting(task, hostk::WaitKind::descriptor, nullptr, host_fd);
    for (;;) {
        h.polling.store(true, std::memory_order_seq_cst);
        // Asleep as far as the rest of the kernel can tell (ps, wake-ups).
        __atomic_store_n(&task->state, TASK_INTERRUPTIBLE, __ATOMIC_SEQ_CST);
        if (signal_pending(task)) {
            __atomic_store_n(&task->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
            h.polling.store(false, std::memory_order_seq_cst);
            return -target::kEINTR;
        }
        pollfd fds[2] = {{host_fd, events, 0}, {h.wake_fd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        __atomic_store_n(&task->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
        h.polling.store(false, std::memory_order_seq_cst);
        if (fds[1].revents & POLLIN) {
            eventfd_t drained;
            eventfd_read(h.wake_fd, &drained);
        }
        if (ready > 0 && (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL)))
            return 0;
    }
}

}  // namespace hostk

extern "C" {

void hostk_set_current_state(long state)
{
    __atomic_store_n(&hostk_current_task->state, state, __ATOMIC_SEQ_CST);
}

void schedule(void)
{
    if (load_state(hostk_current_task) == TASK_RUNNING) {
        hostk::check_schedule();
        hostk::take_interrupts();
        sched_yield();
        return;
    }
    might_sleep();
    sleep_current(nullptr);
}

long schedule_timeout(long timeout)
{
    might_sleep();
    if (timeout == MAX_SCHEDULE_TIMEOUT) {
        schedule();
        return MAX_SCHEDULE_TIMEOUT;
    }
    if (timeout < 0) {
        __atomic_store_n(&hostk_current_task->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
        return 0;
    }
    // Wake at the moment jiffies reach start + timeout, so that a caller
    // comparing jiffies before and after sees the whole timeout elapsed.
    unsigned long expires = (jiffies + static_cast<unsigned long>(timeout)) & 0xffffffffUL;
    timespec deadline = hostk::jiffies_to_monotonic(expires);
    if (load_state(hostk_current_task) != TASK_RUNNING) {
        hostk::WaitingOn waiting(hostk_current_task, hostk::WaitKind::delay);
        sleep_current(&deadline);
    }
    long left = static_cast<long>(static_cast<int>(expires - jiffies));
    return left > 0 ? left : 0;
}

int wake_up_process(struct task_struct *p)
{
    if (!hostk::task_mark_running(p))
        return 0;
    hostk::task_kick(p);
    return 1;
}

int hostk_signal_pending(struct task_struct *p)
{
    hostk_task &h = hostk::host_part(p);
    return (h.pending.load(std::memory_order_seq_cst) & ~h.blocked.load(std::memory_order_seq_cst)) !=
           0;
}

// A forced signal cannot be blocked: it is unblocked, made pending, and every
// interruptible sleep of the task ends.
void force_sig(int sig, struct task_struct *p)
{
    hostk_task &h = hostk::host_part(p);
    unsigned long bit = 1UL << (sig - 1);
    h.blocked.fetch_and(~bit, std::memory_order_seq_cst);
    h.pending.fetch_or(bit, std::memory_order_seq_cst);
    if (sig == SIGKILL)
        h.killed.store(true, std::memory_order_relaxed);
    hostk::task_kick(p);
}

}  // extern "C"

EXPORT_PER_THREAD_SYMBOL(hostk_current_task);
EXPORT_SYMBOL(hostk_set_current_state);
EXPORT_SYMBOL(schedule);
EXPORT_SYMBOL(schedule_timeout);
EXPORT_SYMBOL(wake_up_process);
EXPORT_SYMBOL(hostk_signal_pending);
EXPORT_SYMBOL(force_sig);
