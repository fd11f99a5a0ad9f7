// What the semaphore tests share: a view of the semaphore record, and host
// threads that run as kernel processes of their own.
#pragma once

#include <chrono>
#include <thread>

#include "hooks.hpp"

#include <osal.h>

#include "asm/semaphore.h"
#include "linux/sched.h"
#include "osal_sem.h"

// The record's kernel semaphore, which the module holds as storage of the
// kernel's size: here it is the hosted kernel's semaphore.
static_assert(sizeof(OSAL_KernelSemaphore) == sizeof(semaphore) &&
              alignof(OSAL_KernelSemaphore) >= alignof(semaphore));
inline semaphore *kernel_sem(OSAL_SemId id) { return reinterpret_cast<semaphore *>(&id->sem); }
inline int count_of(OSAL_SemId id) { return atomic_read(&kernel_sem(id)->count); }
inline task_struct *owner_of(OSAL_SemId id) { return __atomic_load_n(&id->owner, __ATOMIC_RELAXED); }

// A host thread that enters the kernel as a process of its own and runs
// body with its task.
template <typename Body> std::thread process_thread(Body body)
{
    return std::thread([body] {
        hostk::UserProcess self("worker");
        body(self.task());
    });
}

// Waits (yielding) until a task sleeps on the semaphore: its count is then
// negative. Bounded generously; false when nobody came.
inline bool wait_for_sleeper(OSAL_SemId id)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count_of(id) >= 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
