// The scheduling system calls that kernel code issues: exit, which ends the
// calling thread, and sched_setscheduler, which records a real-time policy.
#include <pthread.h>

#include "syscall.hpp"
#include "task.hpp"

#include "abi.hpp"
#include "linux/sched.h"

namespace {

constexpr int kMaxRtPriority = 99;

// The calling thread ends here: its task is marked dead with the status,
// and the host thread exits (destructors of the host frames run on the way).
long sys_exit(long status, long, long, long)
{
    task_struct *task = current;
    task->exit_code = static_cast<int>(status);
    __atomic_store_n(&task->state, TASK_DEAD, __ATOMIC_SEQ_CST);
    pthread_exit(nullptr);
}

long sys_sched_setscheduler(long pid, long policy, long param, long)
{
    if (!param || pid < 0)
        return -target::kEINVAL;
    const void *record = reinterpret_cast<const void *>(param);
    if (!hostk::access_ok(record, sizeof(sched_param)))
        return -target::kEFAULT;
    task_struct *task = current;
    if (pid != 0 && pid != task->pid)
        return -target::kESRCH;
    int priority = static_cast<const sched_param *>(record)->sched_priority;
    if (policy != target::kSCHED_FIFO || priority < 1 || priority > kMaxRtPriority)
        return -target::kEINVAL;
    task->policy = static_cast<int>(policy);
    task->rt_priority = priority;
    return 0;
}

const hostk::SyscallRegistration exit_call{target::kNR_exit, "exit", sys_exit};
const hostk::SyscallRegistration sched_setscheduler_call{target::kNR_sched_setscheduler, "sched_setscheduler",
                                                         sys_sched_setscheduler};

}  // namespace
