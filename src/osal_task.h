// The task record and the delay's tick conversion, shared by osal_task.cpp
// and its tests; module clients never see them.
#pragma once

#include <osal.h>

#include "kernel/osal_kernel_types.h"

struct OSAL_TaskObj {
    void *arg;
    OSAL_TaskEntry entry;
    struct task_struct *task;  // the thread's own task; null until it set it
    char name[OSAL_TASK_MAX_NAME_LEN + 1];
    OSAL_Int32 priority;
    OSAL_KernelSemaphore startSem;  // released once by the thread when it started
    OSAL_Int32 threadId;            // what kernel_thread returned
    OSAL_Int32 life;                // OSAL_TaskLife: who still owns the record
};

// The record has two owners once the thread runs: the handle's holder and
// the thread. Each gives its share up by one atomic change of life; whoever
// gives up last frees the record. The thread of a task that was deleted
// frees it as it ends; the record of a task that ended by itself stays with
// the holder.
enum OSAL_TaskLife : OSAL_Int32 {
    OSAL_TASK_RUNNING = 0,  // both own it (the zero fill)
    OSAL_TASK_ENDED = 1,    // the thread ended by itself: the holder owns it
    OSAL_TASK_DELETED = 2,  // deleted while running: the thread owns it
};

namespace {

// Whole 10 ms ticks, rounded up. Dividing first keeps every 32-bit count
// free of overflow.
constexpr OSAL_Uint32 _OSAL_taskMsToTicks(OSAL_Uint32 milliseconds)
{
    constexpr OSAL_Uint32 kMsPerTick = 1000 / OSAL_KERNEL_HZ;
    return milliseconds / kMsPerTick + (milliseconds % kMsPerTick ? 1 : 0);
}

}  // namespace
