// The kernel heap: host allocations, each with the record of its block in
// front (mm/leaks.cpp), which also counts the live blocks; a few of them
// kept by each task for its next small blocks; and fault injection, so
// that a test can assert that nothing leaked and make any allocation fail.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "hooks.hpp"
#include "lib/fault_inject.hpp"
#include "mm/leaks.hpp"

#include "linux/hardirq.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/slab.h"

namespace {

// The largest block the target's kmalloc hands out: KMALLOC_MAX_SIZE of
// 2.6.22's SLAB allocator with 4 KiB pages and MAX_ORDER 11, one block of
// 2^(MAX_ORDER - 1) pages. A larger request fails there, whatever memory
// is free.
constexpr size_t kKmallocMaxSize = size_t{1} << 22;

// Calls that returned no block; those that did are the records' count.
std::atomic<long> failed_calls{0};
// Injected failures: a run of them (kmalloc_fail_from), and every
// allocation while failing_all is armed, which the run does not count.
hostk::FaultAttr failing_run;
hostk::FaultAttr failing_all;

bool injected_failure() { return failing_all.should_fail() || failing_run.should_fail(); }

// Each task keeps the host allocations of a few small blocks it freed for
// its next allocations of their size, as the target's SLAB keeps an array
// of free objects per processor in each cache: a kmalloc and kfree of a
// small block then cost the record alone, without the host's allocator. A
// size class holds the blocks of up to a multiple of kClassBytes, in host
// allocations of its largest block; a block freed in one task is kept by
// that one. In the sanitizers' builds every block is the host allocator's,
// of the size asked for, so that they judge each use of it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void *host_allocation(size_t size) { return std::malloc(sizeof(hostk::BlockRecord) + size); }
void give_back(void *allocation, size_t) { std::free(allocation); }

#else

constexpr size_t kClassBytes = 64;
constexpr size_t kClasses = 4;
constexpr unsigned kKeptEach = 8;

// Trivially destructible, so that no access pays for a thread_local's
// construction check; a key's destructor gives what it keeps back as the
// thread ends (a thread_local destructor would be registered with the C
// library at first use, which aborts the process when the heap is full).
struct TaskCache {
    enum State : unsigned char { unused, keeping, closed };
    void *kept[kClasses][kKeptEach];
    unsigned char count[kClasses];
    State state;
};
thread_local constinit TaskCache task_cache __attribute__((tls_model("initial-exec"))) = {};
pthread_key_t task_cache_key;
pthread_once_t task_cache_key_once = PTHREAD_ONCE_INIT;

void close_task_cache(void *)
{
    TaskCache &cache = task_cache;
    cache.state = TaskCache::closed;
    for (size_t c = 0; c < kClasses; ++c) {
        while (cache.count[c] > 0)
            std::free(cache.kept[c][--cache.count[c]]);
    }
}

void make_task_cache_key() { pthread_key_create(&task_cache_key, close_task_cache); }

// Whether this task may keep allocations: from its first kfree until its
// thread ends, when the key that gives them back is set.
[[gnu::noinline]] bool open_task_cache()
{
    TaskCache &cache = task_cache;
    if (cache.state == TaskCache::unused) {
        pthread_once(&task_cache_key_once, make_task_cache_key);
        if (pthread_setspecific(task_cache_key, &cache) != 0)
            return false;
        cache.state = TaskCache::keeping;
    }
    return cache.state == TaskCache::keeping;
}

size_t class_of(size_t size) { return size == 0 ? 0 : (size - 1) / kClassBytes; }

void *host_allocation(size_t size)
{
    size_t c = class_of(size);
    if (c >= kClasses)
        return std::malloc(sizeof(hostk::BlockRecord) + size);
    TaskCache &cache = task_cache;
    if (cache.count[c] > 0)
        return cache.kept[c][--cache.count[c]];
    return std::malloc(sizeof(hostk::BlockRecord) + (c + 1) * kClassBytes);
}

void give_back(void *allocation, size_t size)
{
    size_t c = class_of(size);
    TaskCache &cache = task_cache;
    if (c < kClasses && cache.count[c] < kKeptEach &&
        (cache.state == TaskCache::keeping || open_task_cache())) {
        cache.kept[c][cache.count[c]++] = allocation;
        return;
    }
    std::free(allocation);
}

#endif

}  // namespace

namespace hostk {

long kmalloc_live_blocks() { return blocks_live(); }
long kmalloc_calls() { return blocks_recorded() + failed_calls.load(std::memory_order_relaxed); }
void kmalloc_fail_from(long nth, long count) { failing_run.arm(nth, count); }
void kmalloc_fail_nth(long n) { kmalloc_fail_from(n, 1); }
void kmalloc_fail_all(bool failing)
{
    if (failing)
        failing_all.arm_every();
    else
        failing_all.disarm();
}

}  // namespace hostk

extern "C" {

void *__kmalloc(size_t size, gfp_t flags)
{
    if (flags & __GFP_WAIT)
        hostk_might_sleep_inline();
    // Like the kernel's allocator, a zero-size request still yields a
    // distinct block that kfree takes back: its record's allocation.
    void *allocation = nullptr;
    if (size <= kKmallocMaxSize && !injected_failure())
        allocation = host_allocation(size);
    if (!allocation) {
        failed_calls.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // The record's frames are those of this function's caller and out.
    hostk::block_allocated(allocation, size, __builtin_frame_address(0));
    return static_cast<hostk::BlockRecord *>(allocation) + 1;
}

void *__kzalloc(size_t size, gfp_t flags)
{
    void *block = __kmalloc(size, flags);
    if (block)
        std::memset(block, 0, size);
    return block;
}

void kfree(const void *block)
{
    if (!block)
        return;
    size_t size;
    void *allocation = hostk::block_freed(block, size);
    if (size == hostk::kNotALiveBlock)
        std::free(allocation);
    else
        give_back(allocation, size);
}

}  // extern "C"

EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(__kzalloc);
EXPORT_SYMBOL(kfree);
