// Task records: made with their waker and a pid, referenced, and freed (to
// a cache of records and one of wakers, as the kernel's slab cache keeps
// its objects).
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "arch/mips/cpu.hpp"
#include "hooks.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/sched.h"

namespace {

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

// An ended task's waker is kept for the next task with the record: making
// one costs the host a file, its descriptor and their release, more than
// the rest of a task's record together, and most tasks never wait on a
// host descriptor. A kept waker may still count a kick that came after its
// last wait: the next task's first wait on a descriptor then wakes once,
// drains it and waits again, as after any kick.
int wakers_kept[kTaskCacheSize];
std::size_t wakers_cached = 0;
bool keeping_wakers = true;  // under task_cache_lock

// A kept waker, or a new one: a descriptor, or -1 with the host's errno.
int waker_get()
{
    {
        std::lock_guard guard(task_cache_lock);
        if (wakers_cached > 0)
            return wakers_kept[--wakers_cached];
    }
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void waker_put(int waker)
{
    {
        std::lock_guard guard(task_cache_lock);
        if (keeping_wakers && wakers_cached < kTaskCacheSize) {
            wakers_kept[wakers_cached++] = waker;
            return;
        }
    }
    close(waker);
}

}  // namespace

namespace hostk {

void task_free(task_struct *task)
{
    if (task->hostk) {
        if (task->hostk->wake_fd >= 0)
            waker_put(task->hostk->wake_fd);
        hostk::unbind_thread_context(task);
    }
    delete task->hostk;
    task_memory_put(task);
    live_tasks.fetch_sub(1, std::memory_order_relaxed);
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
    // The waker of every later wait on a host descriptor: had now, so that
    // no wait can fail for want of it.
    task->hostk->wake_fd = waker_get();
    if (task->hostk->wake_fd < 0) {
        failure = static_cast<int>(host_error());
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

void task_wakers_keep(bool keep)
{
    std::lock_guard guard(task_cache_lock);
    keeping_wakers = keep;
    while (!keep && wakers_cached > 0)
        close(wakers_kept[--wakers_cached]);
}

void task_get(task_struct *task) { get_task_struct(task); }

void task_put(task_struct *task) { put_task_struct(task); }
long task_structs_live() { return live_tasks.load(std::memory_order_relaxed); }
}  // namespace hostk

extern "C" {

// Frees the task once no read-side section can still see it.
void __put_task_struct(struct task_struct *t) { hostk::free_task_after_readers(t); }

}  // extern "C"
