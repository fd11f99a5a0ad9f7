// The kernel heap: host allocations, each with the record of its block in
// front (mm/leaks.cpp), which also counts the live blocks, and fault
// injection, so that a test can assert that nothing leaked and make any
// allocation fail.
#include <atomic>
#include <cstdlib>
#include <cstring>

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
    // The context check inline: its report is out of the way of the call.
    if ((flags & __GFP_WAIT) && unlikely(!hostk_may_sleep()))
        might_sleep();
    // Like the kernel's allocator, a zero-size request still yields a
    // distinct block that kfree takes back: its record's allocation.
    void *allocation = nullptr;
    if (size <= kKmallocMaxSize && !injected_failure())
        allocation = std::malloc(sizeof(hostk::BlockRecord) + size);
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
    std::free(hostk::block_freed(block));
}

}  // extern "C"

EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(__kzalloc);
EXPORT_SYMBOL(kfree);
