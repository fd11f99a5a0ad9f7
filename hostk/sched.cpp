// The task table: task records, pids, read-side sections over the table,
// scheduling policy and niceness, and the user processes that the runner's
// commands and the tests run as.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "files.hpp"
#include "hostk.hpp"
#include "syscall.hpp"
#include "task.hpp"

#include "abi.hpp"
#include "linux/module.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"

namespace {

constexpr pid_t kDefaultPidMax = 32768;
constexpr int kRtPriorityMax = MAX_USER_RT_PRIO - 1;
constexpr long kNiceMin = -20;
constexpr long kNiceMax = 19;

// table_lock guards the table, the exit statuses, the pid cursor and the
// fields that ps reads from other threads (comm, policy, priority, nice).
std::mutex table_lock;
std::map<pid_t, task_struct *> task_table;
// The waits for tasks to end, by pid. Each has a condition of its own, so
// that a task's end wakes only those who wait for it, and never has to wait
// for an unrelated waiter to take an earlier wake-up.
struct ExitWait {
    std::condition_variable ended;
};
std::multimap<pid_t, std::shared_ptr<ExitWait>> exit_waits;
// Exit statuses of ended tasks, kept until their pid is handed out again.
std::map<pid_t, int> exit_statuses;
pid_t last_pid = 1;
pid_t pid_max = kDefaultPidMax;

std::atomic<long> live_tasks{0};

// Read-side sections. A task whose last reference goes while any section is
// open is freed only once no section is open: a reader that found it in the
// table keeps a valid task to the end of its section. Tasks leave the table
// before their last reference goes, so a section opened later cannot find
// one that waits here.
thread_local int rcu_nesting = 0;
std::atomic<long> rcu_readers{0};
std::mutex deferred_lock;
std::vector<task_struct *> deferred_frees;

void task_free(task_struct *task)
{
    if (task->hostk->wake_fd >= 0)
        close(task->hostk->wake_fd);
    delete task->hostk;
    delete task;
    live_tasks.fetch_sub(1, std::memory_order_relaxed);
}

void free_deferred_tasks()
{
    std::vector<task_struct *> due;
    {
        std::lock_guard guard(deferred_lock);
        if (rcu_readers.load(std::memory_order_seq_cst) != 0)
            return;
        due.swap(deferred_frees);
    }
    for (task_struct *task : due)
        task_free(task);
}

bool hashed_locked(task_struct *task)
{
    auto it = task_table.find(task->pid);
    return it != task_table.end() && it->second == task;
}

bool realtime_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

bool valid_scheduling(long policy, int priority)
{
    if (realtime_policy(static_cast<int>(policy)))
        return priority >= 1 && priority <= kRtPriorityMax;
    return policy == SCHED_NORMAL && priority == 0;
}

// Host scheduling of a task's thread; only while the task is in the table
// (table_lock held), so that its thread still runs. 0 or a host errno.
int apply_host_scheduling(task_struct *task, int policy, int priority)
{
    pid_t tid = hostk::host_part(task).host_tid.load(std::memory_order_acquire);
    if (!tid || !hashed_locked(task))
        return 0;
    sched_param param{};
    param.sched_priority = priority;
    int host_policy = policy == SCHED_FIFO ? SCHED_FIFO : policy == SCHED_RR ? SCHED_RR : SCHED_OTHER;
    return sched_setscheduler(tid, host_policy, &param) == 0 ? 0 : errno;
}

long set_scheduling(task_struct *task, int policy, int priority)
{
    std::lock_guard guard(table_lock);
    if (hostk::boot_options().realtime) {
        int error = apply_host_scheduling(task, policy, priority);
        if (error)
            return -hostk::target_errno(error);
    }
    task->policy = policy;
    task->rt_priority = priority;
    return 0;
}

// sched_setscheduler(pid, policy, param): pid 0 is the caller.
long sys_sched_setscheduler(long pid, long policy, long param_address, long)
{
    if (policy < 0 || pid < 0 || !param_address)
        return -target::kEINVAL;
    const void *param = reinterpret_cast<const void *>(param_address);
    if (!hostk::access_ok(param, sizeof(sched_param)))
        return -target::kEFAULT;
    sched_param wanted;
    std::memcpy(&wanted, param, sizeof wanted);
    rcu_read_lock();
    // A task that names itself, as a new kernel thread does, needs no lookup.
    bool itself = !pid || pid == current->pid;
    task_struct *task = itself ? current : find_task_by_pid_type(PIDTYPE_PID, static_cast<pid_t>(pid));
    long result = -target::kESRCH;
    if (task)
        result = valid_scheduling(policy, wanted.sched_priority)
                     ? set_scheduling(task, static_cast<int>(policy), wanted.sched_priority)
                     : -target::kEINVAL;
    rcu_read_unlock();
    return result;
}

long sys_getpid(long, long, long, long) { return current->pid; }

const hostk::SyscallRegistration sched_setscheduler_call{target::kNR_sched_setscheduler,
                                                         "sched_setscheduler", sys_sched_setscheduler};
const hostk::SyscallRegistration getpid_call{target::kNR_getpid, "getpid", sys_getpid};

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

pid_t pid_alloc(task_struct *task)
{
    std::lock_guard guard(table_lock);
    pid_t pid = last_pid;
    for (pid_t tried = 0; tried < pid_max; ++tried) {
        pid = pid + 1 >= pid_max ? 2 : pid + 1;
        if (task_table.count(pid))
            continue;
        last_pid = pid;
        task->pid = pid;
        task_table[pid] = task;
        exit_statuses.erase(pid);
        return pid;
    }
    return -target::kEAGAIN;
}

void pid_release(pid_t pid)
{
    std::lock_guard guard(table_lock);
    task_table.erase(pid);
}

// The waiters are told after the unlock, so that they do not wake only to
// wait for the lock.
void task_unhash(task_struct *task)
{
    std::vector<std::shared_ptr<ExitWait>> woken;
    {
        std::lock_guard guard(table_lock);
        if (hashed_locked(task))
            task_table.erase(task->pid);
        exit_statuses[task->pid] = task->exit_code & 0xff;
        auto [first, last] = exit_waits.equal_range(task->pid);
        for (auto it = first; it != last; ++it)
            woken.push_back(it->second);
    }
    for (const auto &wait : woken)
        wait->ended.notify_all();
}

void task_set_comm(task_struct *task, const char *comm)
{
    std::lock_guard guard(table_lock);
    std::memset(task->comm, 0, TASK_COMM_LEN);
    std::strncpy(task->comm, comm, TASK_COMM_LEN - 1);
}

task_struct *task_create(const char *comm)
{
    task_struct *task = new task_struct{};
    task->hostk = new hostk_task;
    task->state = TASK_RUNNING;
    task->thread_info.addr_limit = KERNEL_DS;
    task->policy = SCHED_NORMAL;
    std::strncpy(task->comm, comm, TASK_COMM_LEN - 1);
    live_tasks.fetch_add(1, std::memory_order_relaxed);
    if (pid_alloc(task) < 0) {
        task_free(task);
        return nullptr;
    }
    return task;
}

void task_get(task_struct *task) { host_part(task).usage.fetch_add(1, std::memory_order_relaxed); }

void task_put(task_struct *task)
{
    if (host_part(task).usage.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    {
        std::lock_guard guard(deferred_lock);
        if (rcu_readers.load(std::memory_order_seq_cst) != 0) {
            deferred_frees.push_back(task);
            return;
        }
    }
    task_free(task);
}

std::size_t task_count()
{
    std::lock_guard guard(table_lock);
    return task_table.size();
}

long task_structs_live() { return live_tasks.load(std::memory_order_relaxed); }

std::optional<int> wait_task_exit(int pid, int timeout_ms)
{
    auto wait = std::make_shared<ExitWait>();
    std::unique_lock guard(table_lock);
    auto entry = exit_waits.emplace(pid, wait);
    bool gone = wait->ended.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                     [pid] { return !task_table.count(pid); });
    exit_waits.erase(entry);
    auto status = exit_statuses.find(pid);
    if (!gone || status == exit_statuses.end())
        return std::nullopt;
    return status->second;
}

void set_pid_max(int limit)
{
    std::lock_guard guard(table_lock);
    pid_max = limit > 2 ? limit : kDefaultPidMax;
}

std::string ps_listing()
{
    std::lock_guard guard(table_lock);
    std::string text = "  PID S POLICY PRIO NICE COMMAND\n";
    for (const auto &[pid, task] : task_table) {
        char line[96];
        std::snprintf(line, sizeof line, "%5d %c %-6s %4d %4d %s\n", pid,
                      state_letter(__atomic_load_n(&task->state, __ATOMIC_SEQ_CST)),
                      policy_name(task->policy), task->rt_priority, task->nice, task->comm);
        text += line;
    }
    return text;
}

UserProcess::UserProcess(const char *comm) : task_(task_create(comm)), previous_(get_current())
{
    if (!task_)
        throw std::runtime_error("no free pid for a user process");
    host_part(task_).user_process = true;
    host_part(task_).host_tid.store(gettid(), std::memory_order_release);
    task_->files = files_create_user();
    task_->thread_info.addr_limit = USER_DS;
    set_current(task_);
}

UserProcess::~UserProcess()
{
    set_current(previous_);
    release_user_memory(task_);
    files_put(task_->files);
    task_->files = nullptr;
    pid_release(task_->pid);
    task_put(task_);
}

}  // namespace hostk

extern "C" {

void get_task_struct(struct task_struct *p) { hostk::task_get(p); }
void put_task_struct(struct task_struct *p) { hostk::task_put(p); }

void rcu_read_lock(void)
{
    if (rcu_nesting++ == 0)
        rcu_readers.fetch_add(1, std::memory_order_seq_cst);
}

void rcu_read_unlock(void)
{
    if (--rcu_nesting == 0 && rcu_readers.fetch_sub(1, std::memory_order_seq_cst) == 1)
        free_deferred_tasks();
}

// Only PIDTYPE_PID: the hosted kernel has no process groups or sessions.
// Callers hold a read-side section for as long as they use the task.
struct task_struct *find_task_by_pid_type(int type, pid_t nr)
{
    if (type != PIDTYPE_PID)
        return nullptr;
    std::lock_guard guard(table_lock);
    auto it = task_table.find(nr);
    return it == task_table.end() ? nullptr : it->second;
}

// Values outside the kernel's niceness range are ignored. A real-time task
// only records the value; it takes effect if the task returns to
// SCHED_NORMAL.
void set_user_nice(struct task_struct *p, long nice)
{
    if (nice < kNiceMin || nice > kNiceMax)
        return;
    std::lock_guard guard(table_lock);
    p->nice = static_cast<int>(nice);
    if (realtime_policy(p->policy) || !hostk::boot_options().realtime)
        return;
    pid_t tid = hostk::host_part(p).host_tid.load(std::memory_order_acquire);
    if (tid && hashed_locked(p))
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), static_cast<int>(nice));
}

}  // extern "C"

EXPORT_SYMBOL(get_task_struct);
EXPORT_SYMBOL(put_task_struct);
EXPORT_SYMBOL(rcu_read_lock);
EXPORT_SYMBOL(rcu_read_unlock);
EXPORT_SYMBOL(find_task_by_pid_type);
EXPORT_SYMBOL(set_user_nice);
