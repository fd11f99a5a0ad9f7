// The task table: task records, pids, read-side sections over the table,
// scheduling policy and niceness, and the user processes that the runner's
// commands and the tests run as.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "arch/mips/cpu.hpp"
#include "fs/file_table.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "kernel/sched.hpp"
#include "arch/mips/syscall.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/module.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"

namespace {

// The kernel's default pid limit, and the size of the table: a slot for
// every pid, so that neither making a task nor ending one allocates.
constexpr pid_t kDefaultPidMax = 32768;
constexpr int kRtPriorityMax = MAX_USER_RT_PRIO - 1;
constexpr long kNiceMin = -20;
constexpr long kNiceMax = 19;

// What the table knows of a pid: the task that has it, or, once it ended,
// its exit status, kept until the pid is handed out again.
struct ExitWait;
struct PidSlot {
    task_struct *task = nullptr;
    bool ended = false;
    int exit_status = 0;
    // Who waits for this pid's task to end, so that the end wakes only them.
    ExitWait *waiters = nullptr;
};

// One wait for a task to end, on the waiter's stack and linked into the
// pid's slot while it lasts: a condition of its own, so that a task's end
// never has to wake the waiters for unrelated tasks.
struct ExitWait {
    std::condition_variable ended;
    ExitWait *next = nullptr;
};

// table_lock guards the table, the pid cursor and the fields that ps reads
// from other threads (comm, policy, priority, nice).
std::mutex table_lock;
PidSlot task_table[kDefaultPidMax];
std::size_t tasks_in_table = 0;
// Of those, the kernel's own threads (ksoftirqd): the trace leaves them out
// when it asks whether a task is alone.
std::size_t kernel_tasks_in_table = 0;
pid_t last_pid = 1;
pid_t pid_max = kDefaultPidMax;

std::atomic<long> live_tasks{0};

// Freed task_structs are kept for the next tasks, the most recently freed
// first, as the kernel's slab cache keeps them: a new task often gets the
// address of one that just ended, and pid plus address is then no proof of
// identity. Under AddressSanitizer a cached task_struct is poisoned, so a use
// after its task ended is still reported.
constexpr std::size_t kTaskCacheSize = 32;
std::mutex task_cache_lock;
// A plain array: no destructor runs at exit while the leak checker still
// looks for what the cache holds.
void *task_cache[kTaskCacheSize];
std::size_t task_cached = 0;

void *task_memory_get()
{
    {
        std::lock_guard guard(task_cache_lock);
        if (task_cached > 0) {
            void *memory = task_cache[--task_cached];
            ASAN_UNPOISON_MEMORY_REGION(memory, sizeof(task_struct));
            return memory;
        }
    }
    return ::operator new(sizeof(task_struct), std::nothrow);
}

void task_memory_put(task_struct *task)
{
    task->~task_struct();
    std::lock_guard guard(task_cache_lock);
    if (task_cached < kTaskCacheSize) {
        ASAN_POISON_MEMORY_REGION(task, sizeof(task_struct));
        task_cache[task_cached++] = task;
        return;
    }
    ::operator delete(task);
}

// Read-side sections. A task whose last reference goes while any section is
// open is freed only once no section is open: a reader that found it in the
// table keeps a valid task to the end of its section. Tasks leave the table
// before their last reference goes, so a section opened later cannot find
// one that waits here.
thread_local int rcu_nesting = 0;
std::atomic<long> rcu_readers{0};
std::mutex deferred_lock;
task_struct *deferred_frees = nullptr;  // linked through hostk_task::deferred_next

void task_free(task_struct *task)
{
    if (task->hostk) {
        if (task->hostk->wake_fd >= 0)
            close(task->hostk->wake_fd);
        hostk::unbind_thread_context(task);
    }
    delete task->hostk;
    task_memory_put(task);
    live_tasks.fetch_sub(1, std::memory_order_relaxed);
}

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
        task_free(due);
        due = next;
    }
}

bool valid_pid(pid_t pid) { return pid > 0 && pid < kDefaultPidMax; }

bool hashed_locked(task_struct *task) { return valid_pid(task->pid) && task_table[task->pid].task == task; }

// Takes the task at pid (there is one) out of the table.
void empty_slot_locked(pid_t pid)
{
    if (task_table[pid].task->hostk->kernel_own)
        --kernel_tasks_in_table;
    task_table[pid].task = nullptr;
    --tasks_in_table;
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
    std::lock_guard guard(table_lock);
    if (valid_pid(pid) && task_table[pid].task)
        empty_slot_locked(pid);
}

// The waiters are told under the lock: each one's condition lives on its
// stack and goes once it has seen the end (or timed out) under the lock.
void task_unhash(task_struct *task)
{
    std::lock_guard guard(table_lock);
    if (!valid_pid(task->pid))
        return;
    if (hashed_locked(task))
        empty_slot_locked(task->pid);
    task_table[task->pid].ended = true;
    task_table[task->pid].exit_status = task->exit_code & 0xff;
    for (ExitWait *wait = task_table[task->pid].waiters; wait; wait = wait->next)
        wait->ended.notify_all();
}

void task_set_comm(task_struct *task, const char *comm)
{
    std::lock_guard guard(table_lock);
    std::memset(task->comm, 0, TASK_COMM_LEN);
    std::strncpy(task->comm, comm, TASK_COMM_LEN - 1);
}

void task_comm(const task_struct *task, char (&out)[TASK_COMM_LEN])
{
    std::lock_guard guard(table_lock);
    std::memcpy(out, task->comm, TASK_COMM_LEN);
    out[TASK_COMM_LEN - 1] = '\0';
}

void task_mark_kernel_own(task_struct *task)
{
    std::lock_guard guard(table_lock);
    if (!task->hostk->kernel_own.exchange(true) && hashed_locked(task))
        ++kernel_tasks_in_table;
}

bool only_client_task(const task_struct *task)
{
    std::lock_guard guard(table_lock);
    if (task->hostk->kernel_own)
        return false;
    std::size_t clients = tasks_in_table - kernel_tasks_in_table;
    bool hashed = valid_pid(task->pid) && task_table[task->pid].task == task;
    return clients == (hashed ? 1 : 0);
}

task_struct *task_create(const char *comm, int *error)
{
    int ignored;
    int &failure = error ? *error : ignored;
    void *memory = task_memory_get();
    if (!memory) {
        failure = -target::kENOMEM;
        return nullptr;
    }
    task_struct *task = new (memory) task_struct{};
    live_tasks.fetch_add(1, std::memory_order_relaxed);
    task->hostk = new (std::nothrow) hostk_task;
    if (!task->hostk) {
        failure = -target::kENOMEM;
        task_free(task);
        return nullptr;
    }
    // The waker of every later wait on a host descriptor: made now, so that
    // no wait can fail for want of it.
    task->hostk->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (task->hostk->wake_fd < 0) {
        failure = -target_errno(errno);
        task_free(task);
        return nullptr;
    }
    task->state = TASK_RUNNING;
    atomic_set(&task->usage, 1);
    task->thread_info.addr_limit = KERNEL_DS;
    task->policy = SCHED_NORMAL;
    std::strncpy(task->comm, comm, TASK_COMM_LEN - 1);
    if (int pid = pid_alloc(task); pid < 0) {
        failure = pid;
        task_free(task);
        return nullptr;
    }
    return task;
}

void task_get(task_struct *task) { get_task_struct(task); }

void task_put(task_struct *task) { put_task_struct(task); }

std::vector<task_struct *> task_snapshot()
{
    std::lock_guard guard(table_lock);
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
        capture_trace(task_->sleep_trace, 1);
    task_->wait_kind.store(static_cast<int>(kind), std::memory_order_release);
}

WaitingOn::~WaitingOn()
{
    if (task_)
        task_->wait_kind.store(previous_kind_, std::memory_order_release);
}

std::size_t task_count()
{
    std::lock_guard guard(table_lock);
    return tasks_in_table;
}

long task_structs_live() { return live_tasks.load(std::memory_order_relaxed); }

std::optional<int> wait_task_exit(int pid, int timeout_ms)
{
    if (!valid_pid(pid))
        return std::nullopt;
    std::unique_lock guard(table_lock);
    PidSlot &slot = task_table[pid];
    ExitWait wait;
    wait.next = slot.waiters;
    slot.waiters = &wait;
    bool gone = wait.ended.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&slot] { return !slot.task; });
    ExitWait **link = &slot.waiters;
    while (*link != &wait)
        link = &(*link)->next;
    *link = wait.next;
    if (!gone || !slot.ended)
        return std::nullopt;
    return slot.exit_status;
}

void set_pid_max(int limit)
{
    std::lock_guard guard(table_lock);
    pid_max = limit > 2 && limit < kDefaultPidMax ? limit : kDefaultPidMax;
}

std::string ps_listing()
{
    std::lock_guard guard(table_lock);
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

UserProcess::UserProcess(const char *comm) : previous_(get_current())
{
    int error = 0;
    task_ = task_create(comm, &error);
    if (!task_)
        throw std::system_error(host_errno(-error), std::generic_category(), "cannot make a user process");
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

void __put_task_struct(struct task_struct *t)
{
    {
        std::lock_guard guard(deferred_lock);
        if (rcu_readers.load(std::memory_order_seq_cst) != 0) {
            t->hostk->deferred_next = deferred_frees;
            deferred_frees = t;
            return;
        }
    }
    task_free(t);
}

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

// Only PIDTYPE_PID: the hosted kernel has no process groups or sessions.
// Callers hold a read-side section for as long as they use the task.
struct task_struct *find_task_by_pid_type(int type, pid_t nr)
{
    if (type != PIDTYPE_PID || !valid_pid(nr))
        return nullptr;
    std::lock_guard guard(table_lock);
    return task_table[nr].task;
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

EXPORT_SYMBOL(hostk_rcu_read_lock);
EXPORT_SYMBOL(hostk_rcu_read_unlock);
EXPORT_SYMBOL(find_task_by_pid_type);
EXPORT_SYMBOL(set_user_nice);
