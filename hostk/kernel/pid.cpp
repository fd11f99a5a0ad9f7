// The pid and task table: a slot for every pid, lookup by pid, the end of a
// task (its exit status, and who waits for it), and the task list (ps).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "arch/mips/syscalls.hpp"
#include "hooks.hpp"
#include "kernel/futex.hpp"
#include "kernel/pid.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/module.h"
#include "linux/sched.h"

namespace {

// The kernel's default pid limit, and the size of the table: a slot for
// every pid, so that neither making a task nor ending one allocates.
constexpr pid_t kDefaultPidMax = 32768;

// What the table knows of a pid: the task that has it, or, once it ended,
// its exit status, kept until the pid is handed out again.
struct PidSlot {
    task_struct *task = nullptr;
    bool ended = false;
    int exit_status = 0;
    // Who waits for this pid's task to end sleeps on ends, which every end
    // of a task with the pid bumps: a task's end wakes only its own waiters.
    // The table never goes, so the ending task wakes them once it has
    // dropped the lock, and a waiter that wakes finds the lock free.
    int waiters = 0;
    std::atomic<unsigned> ends{0};
};

PidSlot task_table[kDefaultPidMax];
std::size_t tasks_in_table = 0;
// Of those, the kernel's own threads (ksoftirqd): the trace leaves them out
// when it asks whether a task is alone.
std::size_t kernel_tasks_in_table = 0;
pid_t last_pid = 1;
pid_t pid_max = kDefaultPidMax;

bool valid_pid(pid_t pid) { return pid > 0 && pid < kDefaultPidMax; }

// Takes the task at pid (there is one) out of the table.
void empty_slot_locked(pid_t pid)
{
    if (task_table[pid].task->hostk->kernel_own)
        --kernel_tasks_in_table;
    task_table[pid].task = nullptr;
    --tasks_in_table;
}

char state_letter(long state)
{
    switch (state) {
    case TASK_RUNNING: return 'R';
    case TASK_INTERRUPTIBLE: return 'S';
    case TASK_UNINTERRUPTIBLE: return 'D';
    case TASK_STOPPED: return 'T';
    default: return 'X';
    }
}

const char *policy_name(int policy)
{
    switch (policy) {
    case SCHED_FIFO: return "FIFO";
    case SCHED_RR: return "RR";
    default: return "NORMAL";
    }
}

}  // namespace

namespace hostk {

std::mutex tasklist_lock;

bool task_hashed_locked(const task_struct *task)
{
    return valid_pid(task->pid) && task_table[task->pid].task == task;
}

pid_t pid_alloc(task_struct *task)
{
    std::lock_guard guard(tasklist_lock);
    pid_t pid = last_pid;
    for (pid_t tried = 0; tried < pid_max; ++tried) {
        pid = pid + 1 >= pid_max ? 2 : pid + 1;
        if (task_table[pid].task)
            continue;
        last_pid = pid;
        task->pid = pid;
        // The slot's waiters stay: one may not have woken yet to see that
        // the pid's last task ended.
        task_table[pid].task = task;
        task_table[pid].ended = false;
        task_table[pid].exit_status = 0;
        ++tasks_in_table;
        return pid;
    }
    return -target::kEAGAIN;
}

void pid_release(pid_t pid)
{
    std::lock_guard guard(tasklist_lock);
    if (valid_pid(pid) && task_table[pid].task)
        empty_slot_locked(pid);
}

void task_unhash(task_struct *task)
{
    if (!valid_pid(task->pid))
        return;
    PidSlot &slot = task_table[task->pid];
    bool waited_for;
    {
        std::lock_guard guard(tasklist_lock);
        if (task_hashed_locked(task))
            empty_slot_locked(task->pid);
        slot.ended = true;
        slot.exit_status = task->exit_code & 0xff;
        slot.ends.fetch_add(1, std::memory_order_relaxed);
        waited_for = slot.waiters > 0;
    }
    if (waited_for)
        futex_wake_all(&slot.ends);
}

void task_set_comm(task_struct *task, const char *comm)
{
    std::lock_guard guard(tasklist_lock);
    std::memset(task->comm, 0, TASK_COMM_LEN);
    std::strncpy(task->comm, comm, TASK_COMM_LEN - 1);
}

void task_comm(const task_struct *task, char (&out)[TASK_COMM_LEN])
{
    std::lock_guard guard(tasklist_lock);
    std::memcpy(out, task->comm, TASK_COMM_LEN);
    out[TASK_COMM_LEN - 1] = '\0';
}

void task_mark_kernel_own(task_struct *task)
{
    std::lock_guard guard(tasklist_lock);
    if (!task->hostk->kernel_own.exchange(true) && task_hashed_locked(task))
        ++kernel_tasks_in_table;
}

bool only_client_task(const task_struct *task)
{
    std::lock_guard guard(tasklist_lock);
    if (task->hostk->kernel_own)
        return false;
    std::size_t clients = tasks_in_table - kernel_tasks_in_table;
    bool hashed = task_hashed_locked(task);
    return clients == (hashed ? 1 : 0);
}
std::vector<task_struct *> task_snapshot()
{
    std::lock_guard guard(tasklist_lock);
    std::vector<task_struct *> tasks;
    tasks.reserve(tasks_in_table);
    for (const PidSlot &slot : task_table) {
        if (!slot.task)
            continue;
        task_get(slot.task);
        tasks.push_back(slot.task);
    }
    return tasks;
}
std::size_t task_count()
{
    std::lock_guard guard(tasklist_lock);
    return tasks_in_table;
}
// ends is read under the lock, before the waiter sleeps on it: an end that
// comes after the read changes it, so the sleep does not begin.
std::optional<int> wait_task_exit(int pid, int timeout_ms)
{
    if (!valid_pid(pid))
        return std::nullopt;
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock guard(tasklist_lock);
    PidSlot &slot = task_table[pid];
    ++slot.waiters;
    while (slot.task) {
        Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        unsigned seen = slot.ends.load(std::memory_order_relaxed);
        guard.unlock();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec relative{static_cast<time_t>(seconds.count()),
                          static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        futex_wait(&slot.ends, seen, &relative);
        guard.lock();
    }
    --slot.waiters;
    if (slot.task || !slot.ended)
        return std::nullopt;
    return slot.exit_status;
}

void set_pid_max(int limit)
{
    std::lock_guard guard(tasklist_lock);
    pid_max = limit > 2 && limit < kDefaultPidMax ? limit : kDefaultPidMax;
}

std::string ps_listing()
{
    std::lock_guard guard(tasklist_lock);
    std::string text = "  PID S POLICY PRIO NICE COMMAND\n";
    for (pid_t pid = 0; pid < kDefaultPidMax; ++pid) {
        const task_struct *task = task_table[pid].task;
        if (!task)
            continue;
        char line[96];
        std::snprintf(line, sizeof line, "%5d %c %-6s %4d %4d %s\n", pid,
                      state_letter(__atomic_load_n(&task->state, __ATOMIC_SEQ_CST)),
                      policy_name(task->policy), task->rt_priority, task->nice, task->comm);
        text += line;
    }
    return text;
}

}  // namespace hostk

extern "C" {

// Only PIDTYPE_PID: the hosted kernel has no process groups or sessions.
// Callers hold a read-side section for as long as they use the task.
struct task_struct *find_task_by_pid_type(int type, pid_t nr)
{
    if (type != PIDTYPE_PID || !valid_pid(nr))
        return nullptr;
    std::lock_guard guard(hostk::tasklist_lock);
    return task_table[nr].task;
}

}  // extern "C"

EXPORT_SYMBOL(find_task_by_pid_type);

namespace hostk {

long sys_getpid(long, long, long, long) { return current->pid; }

}  // namespace hostk
