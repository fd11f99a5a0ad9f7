// Scheduling policy, real-time priority and niceness: what a task asks for,
// judged as the kernel judges it, and applied to its host thread with --rt.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>

#include "arch/mips/syscalls.hpp"
#include "hostk.hpp"
#include "kernel/pid.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/module.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"

namespace {

constexpr int kRtPriorityMax = MAX_USER_RT_PRIO - 1;
constexpr long kNiceMin = -20;
constexpr long kNiceMax = 19;

bool realtime_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

bool valid_scheduling(long policy, int priority)
{
    if (realtime_policy(static_cast<int>(policy)))
        return priority >= 1 && priority <= kRtPriorityMax;
    return policy == SCHED_NORMAL && priority == 0;
}

// Host scheduling of a task's thread; only while the task is in the table
// (tasklist_lock held), so that its thread still runs. 0 or a host errno.
int apply_host_scheduling(task_struct *task, int policy, int priority)
{
    pid_t tid = hostk::host_part(task).host_tid.load(std::memory_order_acquire);
    if (!tid || !hostk::task_hashed_locked(task))
        return 0;
    sched_param param{};
    param.sched_priority = priority;
    int host_policy = policy == SCHED_FIFO ? SCHED_FIFO : policy == SCHED_RR ? SCHED_RR : SCHED_OTHER;
    return sched_setscheduler(tid, host_policy, &param) == 0 ? 0 : errno;
}

long set_scheduling(task_struct *task, int policy, int priority)
{
    std::lock_guard guard(hostk::tasklist_lock);
    if (hostk::boot_options().realtime) {
        int error = apply_host_scheduling(task, policy, priority);
        if (error)
            return -hostk::target_errno(error);
    }
    task->policy = policy;
    task->rt_priority = priority;
    return 0;
}

}  // namespace

extern "C" {

// Values outside the kernel's niceness range are ignored. A real-time task
// only records the value; it takes effect if the task returns to
// SCHED_NORMAL.
void set_user_nice(struct task_struct *p, long nice)
{
    if (nice < kNiceMin || nice > kNiceMax)
        return;
    std::lock_guard guard(hostk::tasklist_lock);
    p->nice = static_cast<int>(nice);
    if (realtime_policy(p->policy) || !hostk::boot_options().realtime)
        return;
    pid_t tid = hostk::host_part(p).host_tid.load(std::memory_order_acquire);
    if (tid && hostk::task_hashed_locked(p))
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), static_cast<int>(nice));
}

}  // extern "C"

EXPORT_SYMBOL(set_user_nice);

namespace hostk {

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

}  // namespace hostk
