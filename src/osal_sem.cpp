// Binary semaphores, counting semaphores and recursive mutexes, all on the
// kernel's counting semaphore embedded at the start of one record.
//
// Binary and counting semaphores are the kernel semaphore itself: a unit of
// the count is the semaphore being available. A mutex is a kernel semaphore
// with one unit plus an owner and a nesting depth, so that its owner may
// take it again without blocking and gives it back once per acquire.
//
// The module takes no lock of its own. The count and the sleeping belong to
// the kernel semaphore. A mutex's owner and depth are plain words that only
// the holder writes: right after taking the unit (depth first, then owner),
// in a nested acquire, and in a give (depth first; on the last give owner is
// cleared before the unit goes back, so that the next owner's entry is never
// overwritten). Other tasks only read owner, and a task can find itself
// there only through its own writes.
//
// A binary give must never make the semaphore available twice. Testing the
// count and then calling up() would let two gives that race on a taken
// semaphore both pass the test and push the count to 2, so the test and the
// up are one compare-and-swap on the count (OSAL_kernelUpUnlessAvailable).
//
// The kernel semaphore is the kernel's own record: the record holds it as
// storage of the kernel's size and alignment (osal_sem.h), and only the
// kernel's operations look inside it (osal_kernel_services.h). Its count is
// positive while units are available and 0 or below when none is, tasks then
// perhaps asleep on it; every up() that leaves it at 0 or below wakes one.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

#include "osal_internal.h"
#include "osal_sem.h"

namespace {

// owner is read by every task that tries the mutex while the holder writes
// it. These are single word accesses, as on the target; they are spelled as
// relaxed atomics so that race checkers see them for what they are.
struct task_struct *_OSAL_semOwner(const OSAL_SemObj *obj)
{
    return __atomic_load_n(&obj->owner, __ATOMIC_RELAXED);
}

void _OSAL_semSetOwner(OSAL_SemObj *obj, struct task_struct *task)
{
    __atomic_store_n(&obj->owner, task, __ATOMIC_RELAXED);
}

// A zero-filled record of the given kind whose kernel semaphore starts with
// count units; null when the heap is exhausted.
OSAL_SemObj *_OSAL_semNew(OSAL_Uint32 type, OSAL_Int32 count)
{
    OSAL_SemObj *obj = static_cast<OSAL_SemObj *>(OSAL_memCalloc(1, sizeof(OSAL_SemObj), 0));
    if (!obj)
        return nullptr;
    OSAL_kernelSemaInit(&obj->sem, count);
    obj->type = type;
    return obj;
}

bool _OSAL_semIsKnownType(OSAL_Uint32 type)
{
    return type == OSAL_SEM_BINARY || type == OSAL_SEM_COUNT || type == OSAL_SEM_MUTEX;
}

// The caller has just taken the mutex's unit and becomes its owner at
// nesting 1. depth is set before owner, because owner == current is what
// lets a nested acquire touch depth. self is the task that the acquire
// asked the kernel for once, for its nesting test and for this entry: on
// the target the current task is one register away, but on the hosted
// kernel it is a load from the thread's own storage.
void _OSAL_semMutexTaken(OSAL_SemObj *obj, struct task_struct *self)
{
    obj->depth = 0;
    _OSAL_semSetOwner(obj, self);
}

}  // namespace

// People and scripts look for the refusal lines by their numbers: osal_sem:90
// here and osal_sem:167 in OSAL_semDelete.
//
// Binary semaphores: the initial state has the reverse sense of a count.
// The state is compared as an unsigned value, so negative values are refused
// like every other value but the two states, before anything is allocated.
OSAL_SemId OSAL_semBinaryCreate(OSAL_Uint32 initialState)
{
    if (initialState != OSAL_SEM_AVAILABLE && initialState != OSAL_SEM_TAKEN) {
        OSAL_logMsg("%s:%d\n", "osal_sem", OSAL_LOG_LINE(90));
        return nullptr;
    }
    return _OSAL_semNew(OSAL_SEM_BINARY, initialState == OSAL_SEM_AVAILABLE ? 1 : 0);
}
EXPORT_SYMBOL(OSAL_semBinaryCreate);

// Counting semaphores have no ceiling but the width of the kernel's count.
// A negative initial count is refused without a log line.
OSAL_SemId OSAL_semCountCreate(OSAL_Int32 initialCount)
{
    if (initialCount < 0)
        return nullptr;
    return _OSAL_semNew(OSAL_SEM_COUNT, initialCount);
}
EXPORT_SYMBOL(OSAL_semCountCreate);

// A new mutex is free: one unit, nobody holding it, depth -1.
OSAL_SemId OSAL_semMutexCreate(void)
{
    OSAL_SemObj *obj = _OSAL_semNew(OSAL_SEM_MUTEX, 1);
    if (!obj)
        return nullptr;
    obj->depth = -1;
    return obj;
}
EXPORT_SYMBOL(OSAL_semMutexCreate);

namespace {

// The owner's nested acquire comes first, whatever the timeout. A held
// mutex is refused without trying the count when the caller will not wait:
// its holder is another task.
OSAL_Status _OSAL_semMutexAcquire(OSAL_SemObj *obj, OSAL_Uint32 timeout)
{
    struct task_struct *self = OSAL_kernelCurrent();
    if (_OSAL_semOwner(obj) == self) {
        obj->depth++;
        return OSAL_SUCCESS;
    }
    if (timeout != OSAL_NO_WAIT && timeout != OSAL_WAIT_FOREVER)
        return OSAL_FAIL;
    if (timeout == OSAL_NO_WAIT ? _OSAL_semOwner(obj) || !OSAL_kernelDownIfAvailable(&obj->sem)
                                : OSAL_kernelDownInterruptible(&obj->sem) != 0)
        return OSAL_FAIL;
    _OSAL_semMutexTaken(obj, self);
    return OSAL_SUCCESS;
}

}  // namespace

// There are no timed waits: any other timeout is refused at once, without
// touching the semaphore. An interrupted wait takes nothing (and leaves a
// mutex's owner and depth alone); the kernel's error code is not passed on.
OSAL_Status OSAL_semAcquire(OSAL_SemId semId, OSAL_Uint32 timeout)
{
    if (!semId)
        return OSAL_FAIL;
    if (semId->type == OSAL_SEM_MUTEX)
        return _OSAL_semMutexAcquire(semId, timeout);
    if (!_OSAL_semIsKnownType(semId->type))
        return OSAL_FAIL;
    if (timeout == OSAL_NO_WAIT)
        return OSAL_kernelDownIfAvailable(&semId->sem);
    if (timeout == OSAL_WAIT_FOREVER)
        return OSAL_kernelDownInterruptible(&semId->sem) ? OSAL_FAIL : OSAL_SUCCESS;
    return OSAL_FAIL;
}
EXPORT_SYMBOL(OSAL_semAcquire);

// Deletion frees the record at once. It neither wakes tasks that sleep on
// the semaphore nor looks at the count, the owner or the depth: a held mutex
// is deleted like a free one. Callers must make sure that nobody waits on
// the semaphore or uses the handle afterwards.
OSAL_Status OSAL_semDelete(OSAL_SemId semId)
{
    if (!semId) {
        OSAL_logMsg("%s:%d\n", "osal_sem", OSAL_LOG_LINE(167));
        return OSAL_FAIL;
    }
    semId->type = OSAL_SEM_NONE;
    return OSAL_memFree(semId, 0);
}
EXPORT_SYMBOL(OSAL_semDelete);

// A give and a no-wait try answer with the kernel's own word (1: a unit went
// over, 0: none did), which is the status itself: they hand the call on and
// keep no frame of their own.
static_assert(OSAL_SUCCESS == 1 && OSAL_FAIL == 0, "the kernel's semaphore answers are statuses");

namespace {

// Only the owner gives a mutex, once per acquire. owner is cleared before
// the unit goes back: once up() has run, the next owner may already be
// writing its own entry. Out of line, so that the other kinds' gives need
// no frame for its call of the kernel.
[[gnu::noinline]] OSAL_Status _OSAL_semMutexGive(OSAL_SemObj *obj)
{
    if (_OSAL_semOwner(obj) != OSAL_kernelCurrent())
        return OSAL_FAIL;
    obj->depth--;
    if (obj->depth >= 0)
        return OSAL_SUCCESS;
    _OSAL_semSetOwner(obj, nullptr);
    OSAL_kernelUp(&obj->sem);
    return OSAL_SUCCESS;
}

// A give on a binary semaphore that is already available fails. The test
// and the up are one step that adds exactly one unit, so two gives that race
// on a taken semaphore cannot both succeed and the count never passes 1: the
// loser sees the winner's unit and fails.
OSAL_Status _OSAL_semBinaryGive(OSAL_SemObj *obj)
{
    return OSAL_kernelUpUnlessAvailable(&obj->sem);
}

}  // namespace

// Never sleeps, so it may be called in any context.
OSAL_Status OSAL_semGive(OSAL_SemId semId)
{
    if (!semId)
        return OSAL_FAIL;
    switch (semId->type) {
    case OSAL_SEM_COUNT:
        return OSAL_kernelUp(&semId->sem);
    case OSAL_SEM_MUTEX:
        return _OSAL_semMutexGive(semId);
    case OSAL_SEM_BINARY:
        return _OSAL_semBinaryGive(semId);
    default:
        return OSAL_FAIL;
    }
}
EXPORT_SYMBOL(OSAL_semGive);
