// The semaphore record, shared by osal_sem.cpp and its tests; module clients
// never see it.
#pragma once

#include <osal.h>

#include "kernel/osal_kernel_types.h"

// The handle is the address of the record and so of its kernel semaphore,
// which the kernel's semaphore operations take unchanged.
struct OSAL_SemObj {
    OSAL_KernelSemaphore sem;   // the count and the sleepers
    OSAL_Uint32 type;           // OSAL_SEM_NONE .. OSAL_SEM_MUTEX, fixed at creation
    OSAL_Int32 depth;           // mutex: -1 free, n when acquired n + 1 times;
                                // 0 for the other kinds
    struct task_struct *owner;  // mutex: the holding task (current where it took
                                // the mutex), null when free
};
