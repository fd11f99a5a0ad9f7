// The contended paths of the kernel semaphore, and the spin lock that guards
// its wait queue.
//
// Under the queue lock the count equals the units available less the tasks
// queued. A sleeper takes its unit (decrements the count) and queues itself
// in one locked step, so an up() whose increment shows a sleeper (count still
// 0 or below) always finds it queued, or finds that an interrupted sleeper
// has already put its unit back. An up() hands its unit to the first sleeper
// directly, marking it granted; the sleeper owns the unit from then on.
#include <atomic>
#include <sched.h>

#include "task.hpp"

#include "abi.hpp"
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

    for (;;) {
        set_current_state(state);
        if (self.granted.load(std::memory_order_seq_cst))
            break;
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

}  // namespace

extern "C" {

void spin_lock_init(spinlock_t *lock) { __atomic_store_n(&lock->slock, 0, __ATOMIC_RELEASE); }

void spin_lock(spinlock_t *lock)
{
    while (__atomic_exchange_n(&lock->slock, 1, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&lock->slock, __ATOMIC_RELAXED))
            sched_yield();
    }
}

void spin_unlock(spinlock_t *lock) { __atomic_store_n(&lock->slock, 0, __ATOMIC_RELEASE); }

void init_waitqueue_head(wait_queue_head_t *q)
{
    spin_lock_init(&q->lock);
    INIT_LIST_HEAD(&q->task_list);
}

void sema_init(struct semaphore *sem, int val)
{
    atomic_set(&sem->count, val);
    init_waitqueue_head(&sem->wait);
}

void __down(struct semaphore *sem) { sleep_on(sem, TASK_UNINTERRUPTIBLE); }

int __down_interruptible(struct semaphore *sem) { return sleep_on(sem, TASK_INTERRUPTIBLE); }

void __up(struct semaphore *sem)
{
    spin_lock(&sem->wait.lock);
    if (list_empty(&sem->wait.task_list)) {
        spin_unlock(&sem->wait.lock);
        return;
    }
    Sleeper *first = list_entry(sem->wait.task_list.next, Sleeper, link);
    list_del_init(&first->link);
    // The sleeper may return as soon as it sees the grant, taking its stack
    // record with it: hold its task before granting.
    task_struct *task = first->task;
    get_task_struct(task);
    first->granted.store(true, std::memory_order_seq_cst);
    spin_unlock(&sem->wait.lock);
    wake_up_process(task);
    put_task_struct(task);
}

}  // extern "C"

EXPORT_SYMBOL(spin_lock_init);
EXPORT_SYMBOL(spin_lock);
EXPORT_SYMBOL(spin_unlock);
EXPORT_SYMBOL(init_waitqueue_head);
EXPORT_SYMBOL(sema_init);
EXPORT_SYMBOL(__down);
EXPORT_SYMBOL(__down_interruptible);
EXPORT_SYMBOL(__up);
