// The kernel heap: host allocations with a count of live blocks and fault
// injection, so that a test can assert that nothing leaked and make any
// allocation fail.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hooks.hpp"
#include "lib/fault_inject.hpp"
#include "mm/leaks.hpp"

#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/slab.h"

namespace {

// The largest block the target's kmalloc hands out: KMALLOC_MAX_SIZE of
// 2.6.22's SLAB allocator with 4 KiB pages and MAX_ORDER 11, one block of
// 2^(MAX_ORDER - 1) pages. A larger request fails there, whatever memory
// is free.
constexpr size_t kKmallocMaxSize = size_t{1} << 22;

std::atomic<long> live_blocks{0};
std::atomic<long> calls{0};
// Injected failures: a run of them (kmalloc_fail_from), and every
// allocation while failing_all is armed, which the run does not count.
hostk::FaultAttr failing_run;
hostk::FaultAttr failing_all;

bool injected_failure() { return failing_all.should_fail() || failing_run.should_fail(); }

}  // namespace

namespace hostk {

long kmalloc_live_blocks() { return live_blocks.load(std::memory_order_relaxed); }
long kmalloc_calls() { return calls.load(std::memory_order_relaxed); }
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
    might_sleep_if(flags & __GFP_WAIT);
    calls.fetch_add(1, std::memory_order_relaxed);
    if (size > kKmallocMaxSize || injected_failure())
        return nullptr;
    // Like the kernel's allocator, a zero-size request still yields a
    // distinct block that kfree takes back.
    void *block = std::malloc(size ? size : 1);
    if (block) {
        live_blocks.fetch_add(1, std::memory_order_relaxed);
        hostk::block_allocated(block, size);
    }
    return block;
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
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    hostk::block_freed(block);
    std::free(const_cast<void *>(block));
}

}  // extern "C"

EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(__kzalloc);
EXPORT_SYMBOL(kfree);
