// Read-side sections over the task table. A task whose last reference goes
// while any section is open is freed only once no section is open: a reader
// that found it in the table keeps a valid task to the end of its section.
// Tasks leave the table before their last reference goes, so a section
// opened later cannot find one that waits here.
#include <atomic>
#include <mutex>

#include "kernel/task.hpp"

#include "linux/module.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"

namespace {

thread_local int rcu_nesting = 0;
std::atomic<long> rcu_readers{0};
std::mutex deferred_lock;
task_struct *deferred_frees = nullptr;  // linked through hostk_task::deferred_next

void free_deferred_tasks()
{
    task_struct *due;
    {
        std::lock_guard guard(deferred_lock);
        if (rcu_readers.load(std::memory_order_seq_cst) != 0)
            return;
        due = deferred_frees;
        deferred_frees = nullptr;
    }
    while (due) {
        task_struct *next = due->hostk->deferred_next;
        hostk::task_free(due);
        due = next;
    }
}

}  // namespace

namespace hostk {

void free_task_after_readers(task_struct *task)
{
    {
        std::lock_guard guard(deferred_lock);
        if (rcu_readers.load(std::memory_order_seq_cst) != 0) {
            task->hostk->deferred_next = deferred_frees;
            deferred_frees = task;
            return;
        }
    }
    task_free(task);
}

}  // namespace hostk

extern "C" {

// A read-side section disables preemption, as in the target's configuration
// (CONFIG_PREEMPT without preemptible RCU): sleeping inside it is a bug.
void hostk_rcu_read_lock(void)
{
    if (task_struct *task = current)
        ++task->thread_info.preempt_count;
    if (rcu_nesting++ == 0)
        rcu_readers.fetch_add(1, std::memory_order_seq_cst);
}

void hostk_rcu_read_unlock(void)
{
    if (task_struct *task = current)
        --task->thread_info.preempt_count;
    if (--rcu_nesting == 0 && rcu_readers.fetch_sub(1, std::memory_order_seq_cst) == 1)
        free_deferred_tasks();
}

}  // extern "C"

EXPORT_SYMBOL(hostk_rcu_read_lock);
EXPORT_SYMBOL(hostk_rcu_read_unlock);
