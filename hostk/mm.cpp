// The kernel heap: host allocations with a count of live blocks and fault
// injection, so that a test can assert that nothing leaked and make any
// allocation fail.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hostk.hpp"
#include "leaks.hpp"

#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/slab.h"

namespace {

std::atomic<long> live_blocks{0};
std::atomic<long> calls{0};
std::atomic<long> fail_countdown{0};
std::atomic<bool> fail_all{false};

bool injected_failure()
{
    if (fail_all.load(std::memory_order_relaxed))
        return true;
    long left = fail_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

}  // namespace

namespace hostk {

long kmalloc_live_blocks() { return live_blocks.load(std::memory_order_relaxed); }
long kmalloc_calls() { return calls.load(std::memory_order_relaxed); }
void kmalloc_fail_nth(long n) { fail_countdown.store(n, std::memory_order_relaxed); }
void kmalloc_fail_all(bool failing_all) { fail_all.store(failing_all, std::memory_order_relaxed); }

}  // namespace hostk

extern "C" {

void *__kmalloc(size_t size, gfp_t flags)
{
    might_sleep_if(flags & __GFP_WAIT);
    calls.fetch_add(1, std::memory_order_relaxed);
    if (injected_failure())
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
