// The contended paths of the kernel semaphore, and the spin lock that guards
// its wait queue.
//
// As on the target (2.6.22's MIPS semaphore), a unit that up() returns under
// contention is not handed over: __up() wakes the first sleeper to come and
// take it, and a task that enters down() meanwhile, and would otherwise
// sleep, may take it first. The woken sleeper then tries the count again
// and, finding no unit, sleeps again at the head of the queue. A running
// task so never waits for a sleeper's wake-up, and a contended semaphore
// does not turn into a convoy of wake-ups.
//
// Only the head of the queue contends. It holds the one decrement of the
// count that shows that tasks sleep (the count is then -1, as on the target),
// and the sleepers behind it are dormant until they come to the head: an
// up() under contention wakes one task, and while the woken head is on its
// way the running task's gives and acquires stay on the fast path.
//
// Unlike on the target, the unit on its way to the head stays out of the
// count, set aside for it: a give and a no-wait acquire, which see only the
// count, find the semaphore taken, as its users expect of a unit that a
// sleeper takes at once. Only a task that would otherwise sleep takes it.
//
// Under the queue lock the count, plus one while the head is waiting, is the
// number of units given and neither taken nor set aside. The head is
//   - waiting: it holds the decrement; __up() sets the unit of an up() that
//     found it waiting aside for it and wakes it (granted);
//   - granted: it takes the unit when it runs, even with a signal pending,
//     as the target's woken task tries the count before it looks at its
//     signals; a task that would otherwise sleep may take the unit first,
//     and the head has lost it;
//   - lost: it tries the count again and, finding no unit, takes the
//     decrement again (waiting).
// A head that leaves, with a unit or for a signal (putting its decrement
// back), makes the next sleeper the head, which takes the decrement, or a
// free unit if the count has one.
//
// An up() may be delayed between its increment and its __up(). Meanwhile an
// interrupted head may leave and put its decrement back, which makes that
// very unit free in the count, and somebody may take it there. So __up()
// sets a unit aside only while the count plus the waiting head still shows
// one; otherwise its unit is gone already and it does nothing.
//
// No sleeper waits for ever while others keep coming: a head that has lost a
// unit and has been the head for kReserveAfter gets its next unit reserved,
// which nobody takes from it. The time counts from when it came to the head,
// not to the semaphore: behind a few heads every sleeper has waited that
// long, and counting from its arrival would reserve every other unit and
// make each of them wait for its head's thread to run. So a head hands the
// lock over at most once in its turn, after kReserveAfter, and as the queue
// is first in, first out, a sleeper waits at most the queue's length times
// (kReserveAfter and a hold of the semaphore).
#include <atomic>
#include <chrono>
#include <sched.h>

#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "asm/semaphore.h"
#include "linux/module.h"
#include "linux/sched.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration kReserveAfter = std::chrono::milliseconds(1);

struct Sleeper {
    // The first sleeper in the queue, the head, is waiting (it holds the
    // queue's decrement of the count), granted (a unit is set aside for it)
    // or lost (its unit was taken: it holds nothing). The others are dormant
    // until they come to the head.
    enum class State { dormant, waiting, granted, lost };

    list_head link;
    task_struct *task;
    // Written under the queue lock; the sleeper also reads it outside.
    std::atomic<State> state{State::dormant};
    bool reserved = false;   // the unit set aside may not be taken from it
    bool lost_once = false;  // a unit was taken from it
    Clock::time_point head_since; // when it came to the head of the queue
};

Sleeper *head_of(semaphore *sem)
{
    list_head *head = &sem->wait.task_list;
    return list_empty(head) ? nullptr : list_entry(head->next, Sleeper, link);
}

Sleeper::State state_of(const Sleeper &sleeper) { return sleeper.state.load(std::memory_order_seq_cst); }

void set_state(Sleeper &sleeper, Sleeper::State state)
{
    sleeper.state.store(state, std::memory_order_seq_cst);
}

// Under the queue lock: sets a unit aside for the sleeper and marks its task
// running. Returns the task to kick once the lock is dropped, with a
// reference, or nullptr when it was not asleep.
task_struct *grant(Sleeper &sleeper)
{
    sleeper.reserved = sleeper.lost_once && Clock::now() - sleeper.head_since >= kReserveAfter;
    set_state(sleeper, Sleeper::State::granted);
    if (!hostk::task_mark_running(sleeper.task))
        return nullptr;
    hostk::task_get(sleeper.task);
    return sleeper.task;
}

void unlock_and_kick(semaphore *sem, task_struct *woken)
{
    spin_unlock(&sem->wait.lock);
    if (woken) {
        hostk::task_kick(woken);
        hostk::task_put(woken);
    }
}

// Under the queue lock, once the head has left: the next sleeper becomes the
// head and takes the queue's decrement, or a free unit if there is one.
// Returns what grant() returns, or nullptr.
task_struct *next_head(semaphore *sem)
{
    Sleeper *next = head_of(sem);
    if (!next)
        return nullptr;
    next->head_since = Clock::now();
    if (atomic_dec_return(&sem->count) >= 0)
        return grant(*next);
    set_state(*next, Sleeper::State::waiting);
    return nullptr;
}

// Under the queue lock: takes the sleeper off the queue. Returns what
// next_head() returns when it was the head.
task_struct *leave(semaphore *sem, Sleeper &self)
{
    bool was_head = head_of(sem) == &self;
    list_del_init(&self.link);
    return was_head ? next_head(sem) : nullptr;
}

bool interrupted(const Sleeper &self, long state)
{
    return state == TASK_INTERRUPTIBLE && signal_pending(self.task);
}

bool asleep(Sleeper::State state) { return state == Sleeper::State::dormant || state == Sleeper::State::waiting; }

// How many times the head looks for its unit before it sleeps, a few
// microseconds: while the holder runs on another CPU its give often comes
// within them, and then neither the give's wake-up nor the sleep costs a
// host call. With one CPU the holder cannot run meanwhile (a ping-pong
// takes three times as long), so then the head does not look.
constexpr int kHeadSpins = 256;

bool several_cpus()
{
    static const bool several = [] {
        cpu_set_t cpus;
        return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    }();
    return several;
}

void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether the head was called (or a signal came) while it looked; a
// dormant sleeper does not look: no give is meant for it yet.
bool called_while_spinning(const Sleeper &self, long state)
{
    if (state_of(self) != Sleeper::State::waiting || !several_cpus())
        return !asleep(state_of(self));
    for (int spin = 0; spin < kHeadSpins; ++spin) {
        if (!asleep(state_of(self)) || interrupted(self, state))
            return true;
        spin_pause();
    }
    return false;
}

// Sleeps until the sleeper is granted a unit or loses one, unless a signal
// ends the sleep. The task stays running while it spins, so a grant then
// has no thread to wake.
void sleep_until_called(semaphore *sem, const Sleeper &self, long state)
{
    if (called_while_spinning(self, state))
        return;
    hostk::WaitingOn waiting(self.task, hostk::WaitKind::semaphore, sem);
    for (;;) {
        set_current_state(state);
        if (!asleep(state_of(self)) || interrupted(self, state))
            break;
        schedule();
    }
    __set_current_state(TASK_RUNNING);
}

// Called with the queue lock held and the sleeper queued; returns with the
// lock dropped and the sleeper gone from the queue: 0 once the task owns a
// unit, -EINTR when an interruptible sleep ends for a signal without one.
int sleep_queued(semaphore *sem, Sleeper &self, long state)
{
    for (;;) {
        switch (state_of(self)) {
        case Sleeper::State::granted:
            unlock_and_kick(sem, leave(sem, self));
            return 0;
        case Sleeper::State::lost:
            // Tries the count again, as the target's woken task does.
            if (atomic_dec_return(&sem->count) >= 0) {
                unlock_and_kick(sem, leave(sem, self));
                return 0;
            }
            set_state(self, Sleeper::State::waiting);
            break;
        case Sleeper::State::dormant:
        case Sleeper::State::waiting:
            break;
        }
        if (interrupted(self, state)) {
            if (state_of(self) == Sleeper::State::waiting)
                atomic_inc(&sem->count);
            unlock_and_kick(sem, leave(sem, self));
            return -target::kEINTR;
        }
        spin_unlock(&sem->wait.lock);
        sleep_until_called(sem, self, state);
        spin_lock(&sem->wait.lock);
    }
}

// Under the queue lock: takes a free unit, or the unit set aside for a head
// that may lose it.
bool take_at_once(semaphore *sem)
{
    if (!down_trylock(sem))
        return true;
    Sleeper *head = head_of(sem);
    if (!head || state_of(*head) != Sleeper::State::granted || head->reserved)
        return false;
    set_state(*head, Sleeper::State::lost);
    head->lost_once = true;
    return true;
}

int sleep_on(semaphore *sem, long state)
{
    Sleeper self;
    self.task = current;
    spin_lock(&sem->wait.lock);
    if (take_at_once(sem)) {
        spin_unlock(&sem->wait.lock);
        return 0;
    }
    bool comes_to_head = list_empty(&sem->wait.task_list);
    if (comes_to_head && atomic_dec_return(&sem->count) >= 0) {
        spin_unlock(&sem->wait.lock);
        return 0;
    }
    if (interrupted(self, state)) {
        if (comes_to_head)
            atomic_inc(&sem->count);
        spin_unlock(&sem->wait.lock);
        return -target::kEINTR;
    }
    if (comes_to_head)
        self.head_since = Clock::now();
    set_state(self, comes_to_head ? Sleeper::State::waiting : Sleeper::State::dormant);
    list_add_tail(&self.link, &sem->wait.task_list);
    return sleep_queued(sem, self, state);
}

}  // namespace

extern "C" {

void _spin_lock(spinlock_t *lock)
{
    while (__atomic_exchange_n(&lock->slock, 1, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&lock->slock, __ATOMIC_RELAXED))
            sched_yield();
    }
}

void _spin_unlock(spinlock_t *lock) { __atomic_store_n(&lock->slock, 0, __ATOMIC_RELEASE); }

void init_waitqueue_head(wait_queue_head_t *q)
{
    spin_lock_init(&q->lock);
    INIT_LIST_HEAD(&q->task_list);
}

void __down(struct semaphore *sem) { sleep_on(sem, TASK_UNINTERRUPTIBLE); }

int __down_interruptible(struct semaphore *sem) { return sleep_on(sem, TASK_INTERRUPTIBLE); }

// The sleeper is marked running under the lock, so that the wake-up cannot
// reach a later sleep of its task, and its thread is woken after the unlock,
// so that it does not find the lock still held by its waker.
void __up(struct semaphore *sem)
{
    spin_lock(&sem->wait.lock);
    Sleeper *head = head_of(sem);
    task_struct *woken = nullptr;
    if (head && state_of(*head) == Sleeper::State::waiting && atomic_read(&sem->count) >= 0)
        woken = grant(*head);
    unlock_and_kick(sem, woken);
}

}  // extern "C"

EXPORT_SYMBOL(_spin_lock);
EXPORT_SYMBOL(_spin_unlock);
EXPORT_SYMBOL(init_waitqueue_head);
EXPORT_SYMBOL(__down);
EXPORT_SYMBOL(__down_interruptible);
EXPORT_SYMBOL(__up);
