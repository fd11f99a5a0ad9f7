// The soft-interrupt thread: it runs kernel timers once they expire and
// tasklets once scheduled, each in soft-interrupt context of its own task,
// as ksoftirqd does. It starts with the first timer or tasklet and ends at
// shutdown; when the host cannot start it, the next timer or tasklet tries
// again, and what is queued waits for it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "arch/mips/cpu.hpp"
#include "kernel/sched.hpp"
#include "kernel/task.hpp"
#include "kernel/jiffies.hpp"

#include "linux/interrupt.h"
#include "linux/jiffies.h"
#include "linux/module.h"
#include "linux/timer.h"

namespace {

struct SoftirqState {
    std::mutex lock;  // guards everything here, timer links and tasklet states
    std::condition_variable wake;
    pthread_t thread{};
    task_struct *task = nullptr;  // the thread's, while it runs
    bool running = false;
    bool stopping = false;
    tasklet_struct *tasklets = nullptr;  // scheduled, in order
    tasklet_struct **tasklets_tail = &tasklets;
    list_head timers;  // pending, in arming order

    SoftirqState() { INIT_LIST_HEAD(&timers); }
};

// Never destroyed: the thread may outlive static destruction if a program
// ends without shutdown.
SoftirqState &state = *new SoftirqState;

// Ticks from now to the expiry, in the 32-bit width of jiffies.
std::int32_t ticks_until(unsigned long expires)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(expires) -
                                     static_cast<std::uint32_t>(jiffies));
}

bool linked(const timer_list *timer) { return timer->entry.next != nullptr; }

void unlink(timer_list *timer)
{
    timer->entry.prev->next = timer->entry.next;
    timer->entry.next->prev = timer->entry.prev;
    timer->entry.next = timer->entry.prev = nullptr;
}

// The pending timer that expires first (the first armed among equals).
timer_list *first_timer()
{
    timer_list *first = nullptr;
    for (list_head *at = state.timers.next; at != &state.timers; at = at->next) {
        timer_list *timer = list_entry(at, timer_list, entry);
        if (!first || ticks_until(timer->expires) < ticks_until(first->expires))
            first = timer;
    }
    return first;
}

tasklet_struct *pop_tasklet()
{
    tasklet_struct *t = state.tasklets;
    if (!t)
        return nullptr;
    state.tasklets = t->next;
    if (!state.tasklets)
        state.tasklets_tail = &state.tasklets;
    t->next = nullptr;
    // Atomic: tasklet_schedule sets the bit without the lock.
    __atomic_fetch_and(&t->state, ~(1UL << TASKLET_STATE_SCHED), __ATOMIC_SEQ_CST);
    return t;
}

void run_softirq(task_struct *task, void (*function)(unsigned long), unsigned long data)
{
    task->thread_info.preempt_count += SOFTIRQ_OFFSET;
    function(data);
    task->thread_info.preempt_count -= SOFTIRQ_OFFSET;
}

std::chrono::steady_clock::time_point moment_of(unsigned long expires)
{
    // steady_clock is the monotonic clock that jiffies follow.
    timespec at = hostk::jiffies_to_monotonic(expires);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(at.tv_sec) +
                                                 std::chrono::nanoseconds(at.tv_nsec));
}

// One piece of work, with the lock held on entry and on return: false when
// there is nothing to do now.
bool run_one(std::unique_lock<std::mutex> &held, task_struct *task)
{
    void (*function)(unsigned long) = nullptr;
    unsigned long data = 0;
    if (tasklet_struct *t = pop_tasklet()) {
        function = t->func;
        data = t->data;
    } else if (timer_list *timer = first_timer(); timer && ticks_until(timer->expires) <= 0) {
        unlink(timer);
        function = timer->function;
        data = timer->data;
    } else {
        return false;
    }
    // Neither record is touched after this: its function may free it.
    held.unlock();
    run_softirq(task, function, data);
    held.lock();
    return true;
}

void *softirq_main(void *context)
{
    pthread_setname_np(pthread_self(), "ksoftirqd/0");
    hostk::adopt_thread_context(static_cast<hostk::ThreadContext *>(context));
    std::unique_lock held(state.lock);
    task_struct *task = state.task;
    hostk::host_part(task).host_tid.store(gettid(), std::memory_order_release);
    hostk::set_current(task);
    while (!state.stopping) {
        if (run_one(held, task))
            continue;
        if (timer_list *timer = first_timer())
            state.wake.wait_until(held, moment_of(timer->expires));
        else
            state.wake.wait(held);
    }
    held.unlock();
    hostk::set_current(nullptr);
    hostk::pid_release(task->pid);
    hostk::task_put(task);
    return nullptr;
}

// With the lock held: starts the thread with its task and thread context,
// made here so that the thread has nothing to make. false when the host
// has no memory, pid or thread for it.
bool start_locked()
{
    task_struct *task = hostk::task_create("ksoftirqd/0");
    if (task)
        hostk::task_mark_kernel_own(task);
    hostk::ThreadContext *context = task ? hostk::thread_context_create() : nullptr;
    state.task = task;
    if (context && pthread_create(&state.thread, nullptr, softirq_main, context) == 0)
        return true;
    hostk::thread_context_put(context);
    if (task) {
        hostk::pid_release(task->pid);
        hostk::task_put(task);
    }
    state.task = nullptr;
    return false;
}

// With the lock held: the thread runs, and looks at its queues again.
void kick_locked()
{
    if (!state.running) {
        state.stopping = false;
        state.running = start_locked();
    }
    state.wake.notify_one();
}

void arm_locked(timer_list *timer, unsigned long expires)
{
    timer->expires = expires;
    list_add_tail(&timer->entry, &state.timers);
    kick_locked();
}

}  // namespace

namespace hostk {

void softirq_stop()
{
    std::unique_lock held(state.lock);
    if (!state.running)
        return;
    state.stopping = true;
    state.wake.notify_one();
    pthread_t thread = state.thread;
    held.unlock();
    pthread_join(thread, nullptr);
    held.lock();
    state.task = nullptr;
    // What is still queued may live in memory that is gone by now: forget
    // it without touching it.
    state.running = false;
    state.tasklets = nullptr;
    state.tasklets_tail = &state.tasklets;
    INIT_LIST_HEAD(&state.timers);
}

}  // namespace hostk

extern "C" {

void init_timer(struct timer_list *timer) { timer->entry.next = timer->entry.prev = nullptr; }

int __mod_timer(struct timer_list *timer, unsigned long expires)
{
    std::lock_guard guard(state.lock);
    int was_pending = linked(timer);
    if (was_pending)
        unlink(timer);
    arm_locked(timer, expires);
    return was_pending;
}

int mod_timer(struct timer_list *timer, unsigned long expires) { return __mod_timer(timer, expires); }

int del_timer(struct timer_list *timer)
{
    std::lock_guard guard(state.lock);
    if (!linked(timer))
        return 0;
    unlink(timer);
    return 1;
}

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
    t->next = nullptr;
    t->state = 0;
    t->func = func;
    t->data = data;
}

void __tasklet_schedule(struct tasklet_struct *t)
{
    std::lock_guard guard(state.lock);
    *state.tasklets_tail = t;
    state.tasklets_tail = &t->next;
    kick_locked();
}

}  // extern "C"

EXPORT_SYMBOL(init_timer);
EXPORT_SYMBOL(__mod_timer);
EXPORT_SYMBOL(mod_timer);
EXPORT_SYMBOL(del_timer);
EXPORT_SYMBOL(tasklet_init);
EXPORT_SYMBOL(__tasklet_schedule);
