// The contended paths of the kernel semaphore, and the spin lock that guards
// its wait queue.
//
// Under the queue lock the count plus the tasks queued is the number of units
// given and not yet taken by anybody. A sleeper takes its unit (decrements
// the count) and queues itself in one locked step; an up() whose increment
// shows a sleeper (count still 0 or below) hands a unit to the first sleeper
// in __up(), marking it granted; the sleeper owns the unit from then on.
//
// An up() may be delayed between its increment and its __up(). Meanwhile an
// interrupted sleeper may leave and put its decrement back, which makes that
// very unit free in the count, and somebody may take it there. So __up()
// grants only while the count plus the queued tasks still shows a unit not
// taken by anybody; otherwise its unit is gone already and it does nothing.
#include <atomic>
#include <sched.h>

#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "asm/semaphore.h"
#include "linux/module.h"
#include "linux/sched.h"

namespace {

struct Sleeper {
    list_head link;
    task_struct *task;
    std::atomic<bool> granted{false};
};

int sleep_on(semaphore *sem, long state)
{
    task_struct *task = current;
    Sleeper self;
    self.task = task;

    spin_lock(&sem->wait.lock);
    if (atomic_dec_return(&sem->count) >= 0) {
        spin_unlock(&sem->wait.lock);
        return 0;
    }
    if (state == TASK_INTERRUPTIBLE && signal_pending(task)) {
        atomic_inc(&sem->count);
        spin_unlock(&sem->wait.lock);
        return -target::kEINTR;
    }
    list_add_tail(&self.link, &sem->wait.task_list);
    spin_unlock(&sem->wait.lock);
    hostk::WaitingOn waiting(task, hostk::WaitKind::semaphore, sem);

    for (;;) {
        set_current_state(state);
        if (self.granted.load(std::memory_order_seq_cst)) {
            // __up() wakes under the lock: passing through it once keeps
            // that wake-up from reaching this task in a later sleep.
            spin_lock(&sem->wait.lock);
            spin_unlock(&sem->wait.lock);
            break;
        }
        if (state == TASK_INTERRUPTIBLE && signal_pending(task)) {
            spin_lock(&sem->wait.lock);
            bool granted = self.granted.load(std::memory_order_seq_cst);
            if (!granted) {
                list_del_init(&self.link);
                atomic_inc(&sem->count);
            }
            spin_unlock(&sem->wait.lock);
            __set_current_state(TASK_RUNNING);
            return granted ? 0 : -target::kEINTR;
        }
        schedule();
    }
    __set_current_state(TASK_RUNNING);
    return 0;
}

// Under the queue lock: whether a sleeper is queued and the count plus the
// sleepers queued shows a unit that nobody has taken yet.
bool unit_untaken(semaphore *sem)
{
    long units = atomic_read(&sem->count);
    const list_head *head = &sem->wait.task_list;
    for (const list_head *entry = head->next; entry != head && units < 1; entry = entry->next)
        ++units;
    return !list_empty(head) && units >= 1;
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

void __up(struct semaphore *sem)
{
    spin_lock(&sem->wait.lock);
    if (unit_untaken(sem)) {
        Sleeper *first = list_entry(sem->wait.task_list.next, Sleeper, link);
        list_del_init(&first->link);
        first->granted.store(true, std::memory_order_seq_cst);
        wake_up_process(first->task);
    }
    spin_unlock(&sem->wait.lock);
}

}  // extern "C"

EXPORT_SYMBOL(_spin_lock);
EXPORT_SYMBOL(_spin_unlock);
EXPORT_SYMBOL(init_waitqueue_head);
EXPORT_SYMBOL(__down);
EXPORT_SYMBOL(__down_interruptible);
EXPORT_SYMBOL(__up);
