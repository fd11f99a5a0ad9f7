// Tasks: kernel threads that run a client's entry function at a first-in,
// first-out priority, started with a handshake so that the creator gets the
// handle only once the thread is named and prioritised. No list of tasks is
// kept: a task is known only through the handle its creator holds.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

#include "osal_internal.h"
#include "osal_task.h"

namespace {

// 0xE00; the kernel adds its own flags for kernel threads. daemonize then
// gives the thread the kernel's initial file table, which every task
// shares, in place of its creator's.
constexpr unsigned long kTaskCloneFlags = OSAL_KERNEL_CLONE_FS | OSAL_KERNEL_CLONE_FILES | OSAL_KERNEL_CLONE_SIGHAND;

// Copies text up to and including its NUL, but never more than limit bytes;
// the caller's zero fill terminates a text that was cut.
void _OSAL_taskCopyName(char *to, const char *from, int limit)
{
    for (int i = 0; i < limit; ++i) {
        to[i] = from[i];
        if (!from[i])
            return;
    }
}

// Ends the calling thread; does not return. exit fails only by an injected
// fault: the record may be gone, so the thread tries again each tick.
[[noreturn]] void _OSAL_taskExit(OSAL_Int32 status)
{
    for (;;) {
        OSAL_syscall3(OSAL_KERNEL_NR_EXIT, status, 0, 0);
        OSAL_kernelSetCurrentState(OSAL_KERNEL_TASK_UNINTERRUPTIBLE);
        schedule_timeout(1);
    }
}

}  // namespace

// Elapsed ticks are taken modulo 2^32, so a delay across the jiffies wrap is
// judged by its true length; a deleted task's delays fail at once.
OSAL_Status OSAL_taskDelay(OSAL_Uint32 milliseconds)
{
    if (milliseconds == 0)
        return OSAL_SUCCESS;
    if (milliseconds == OSAL_WAIT_FOREVER)
        return OSAL_FAIL;
    OSAL_Uint32 ticks = _OSAL_taskMsToTicks(milliseconds);
    OSAL_Uint32 start = static_cast<OSAL_Uint32>(OSAL_kernelJiffies());
    OSAL_kernelSetCurrentState(OSAL_KERNEL_TASK_INTERRUPTIBLE);
    schedule_timeout(static_cast<long>(ticks));
    OSAL_Uint32 elapsed = static_cast<OSAL_Uint32>(OSAL_kernelJiffies()) - start;
    return elapsed >= ticks ? OSAL_SUCCESS : OSAL_FAIL;
}
EXPORT_SYMBOL(OSAL_taskDelay);

// The kernel ignores values outside -20..19 and only records the niceness
// of a real-time task.
void OSAL_taskSetUserNice(struct task_struct *task, OSAL_Int32 nice)
{
    set_user_nice(task, nice);
}
EXPORT_SYMBOL(OSAL_taskSetUserNice);

namespace {

// The thread of a task. The record is the creator's until startSem is up;
// the thread then touches only its share of it (life), once, as it ends.
int _OSAL_taskChild(void *data)
{
    OSAL_TaskObj *obj = static_cast<OSAL_TaskObj *>(data);
    // The name is text, never a format: a task may be called "50%".
    daemonize("%s", obj->name);
    obj->task = OSAL_kernelCurrent();
    _OSAL_taskCopyName(OSAL_kernelCurrentComm(), obj->name, OSAL_KERNEL_TASK_COMM_LEN - 1);
    // The kernel judges the priority; the task starts even when refused. The
    // record lies on a kernel thread's stack, so no bracket is needed.
    OSAL_KernelSchedParam param;
    param.sched_priority = obj->priority;
    OSAL_Int32 result = OSAL_syscall3(OSAL_KERNEL_NR_SCHED_SETSCHEDULER, OSAL_kernelCurrentPid(),
                                      OSAL_KERNEL_SCHED_FIFO, reinterpret_cast<long>(&param));
    if (result < 0)
        OSAL_logMsg("%s: %d: Warning! task priority set to %d, error code %d\n", "osal_task", OSAL_LOG_LINE(87),
                    obj->priority, result);

    OSAL_TaskEntry entry = obj->entry;
    void *arg = obj->arg;
    OSAL_kernelUp(&obj->startSem);

    OSAL_Int32 status = entry(arg);
    // From here on OSAL_taskDelete finds the task ended and signals nothing,
    // so a later thread that gets this pid and this task's address is never
    // taken for it.
    if (__atomic_exchange_n(&obj->life, OSAL_TASK_ENDED, __ATOMIC_ACQ_REL) == OSAL_TASK_DELETED)
        OSAL_memFree(obj, 0);
    _OSAL_taskExit(status);
}

}  // namespace

// Returns once the thread has started: the handle then names a thread whose
// task and pid are both recorded.
OSAL_TaskId OSAL_taskCreate(const char *name, OSAL_Int32 priority, OSAL_Uint32 stackSize, OSAL_TaskEntry entry,
                            void *arg)
{
    if (!name || !entry || stackSize > OSAL_TASK_MAX_STACK_SIZE)
        return nullptr;
    OSAL_TaskObj *obj = static_cast<OSAL_TaskObj *>(OSAL_memCalloc(1, sizeof(OSAL_TaskObj), 0));
    if (!obj)
        return nullptr;
    obj->entry = entry;
    obj->arg = arg;
    _OSAL_taskCopyName(obj->name, name, OSAL_TASK_MAX_NAME_LEN);
    obj->priority = priority;
    OSAL_kernelSemaInit(&obj->startSem, 0);
    obj->threadId = static_cast<OSAL_Int32>(kernel_thread(_OSAL_taskChild, obj, kTaskCloneFlags));
    // No thread exists to release startSem.
    if (obj->threadId < 0) {
        OSAL_memFree(obj, 0);
        return nullptr;
    }
    OSAL_kernelDown(&obj->startSem);
    return obj;
}
EXPORT_SYMBOL(OSAL_taskCreate);

// The task found stays valid to the wake-up: the read-side section lasts
// that long, and is left before a task that deletes itself ends. The found
// task is the record's thread only if that thread had not ended when the
// record was claimed: a thread that is still running at the claim was
// running at the lookup before it, and then held the pid. A later thread
// with the pid (and even the same task address) is left alone.
OSAL_Status OSAL_taskDelete(OSAL_TaskId taskId)
{
    if (!taskId)
        return OSAL_FAIL;
    OSAL_TaskObj *obj = taskId;
    struct task_struct *recorded = obj->task;
    OSAL_kernelRcuReadLock();
    struct task_struct *task = find_task_by_pid_type(OSAL_KERNEL_PIDTYPE_PID, obj->threadId);
    OSAL_Int32 running = OSAL_TASK_RUNNING;
    if (!task || task != recorded ||
        !__atomic_compare_exchange_n(&obj->life, &running, OSAL_TASK_DELETED, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        OSAL_kernelRcuReadUnlock();
        return OSAL_FAIL;
    }
    // The record now belongs to the thread, which may free it at any moment:
    // nothing here touches it again.
    if (task == OSAL_kernelCurrent()) {
        OSAL_kernelRcuReadUnlock();
        OSAL_memFree(obj, 0);
        _OSAL_taskExit(0);
    } else {
        force_sig(OSAL_KERNEL_SIGKILL, task);
        wake_up_process(task);
        OSAL_kernelRcuReadUnlock();
    }
    return OSAL_SUCCESS;
}
EXPORT_SYMBOL(OSAL_taskDelete);
