// What the kernel holds that somebody forgot: every kernel heap block with
// its size and the call that allocated it, and the reports of what is left
// (leaks.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hostk {

// The heap's bookkeeping, called by kmalloc and kfree. Each block's record
// lies in front of it, in the same host allocation; its size is a multiple
// of the host's alignment, so the block keeps that alignment.
constexpr std::size_t kBlockFramesKept = 8;
struct BlockNotes;
struct alignas(alignof(std::max_align_t)) BlockRecord {
    BlockRecord *prev, *next;  // in its shard's list of live blocks
    BlockNotes *notes;
    std::size_t size;
    std::uint64_t generation;
    // The record's own address scrambled while it is live, scrambled
    // otherwise once freed (0 in the sanitizers' builds): a kfree of
    // anything else leaves the lists alone.
    std::uintptr_t seal;
    std::uintptr_t frames[kBlockFramesKept];  // of the allocating call, innermost first
    std::uint32_t depth;
    std::uint32_t shard;
};
// Records the block of size bytes that follows the record at allocation,
// for the call that made kmalloc_frame (kmalloc's own frame).
void block_allocated(void *allocation, std::size_t size, const void *kmalloc_frame);
// Drops a block's record and returns the host allocation to give back,
// with the block's size; one that is not a live block of the heap gives
// kNotALiveBlock, and the host's allocator judges its allocation. A block
// freed before is a double free: reported, and the process ends (in the
// sanitizers' builds the sanitizer judges it).
constexpr std::size_t kNotALiveBlock = SIZE_MAX;
void *block_freed(const void *block, std::size_t &size);
// The blocks recorded and not freed; those ever recorded.
long blocks_live();
long blocks_recorded();
// A kernel thread was started with a block as its argument (an OSAL task's
// record), and ended; ended_by_itself: it was never sent a kill signal.
void thread_started_with(const void *arg, pid_t pid);
void thread_ended_with(const void *arg, pid_t pid, const char *comm, bool ended_by_itself, int status);

// Numbers blocks, so that a report can leave out those of before a moment.
std::uint64_t block_generation();

struct LeftBlock {
    std::size_t size;
    const void *address;
    std::string call_site;  // "symbol+0xoff/0xsize [module]"
    std::string owner;      // the task whose record it is, and what became of it; or ""
};
// The blocks allocated after generation that are still allocated.
std::vector<LeftBlock> blocks_left(std::uint64_t since);
// Names the call sites of the blocks allocated from code in [begin, end)
// now, while that code is mapped, and returns those blocks.
std::vector<LeftBlock> blocks_of_code(std::uintptr_t begin, std::uintptr_t end);

// One line of a report about a block: "24 bytes at 0x...: allocated at
// buggy_init+0x2c/0x9c [buggy]".
std::string describe(const LeftBlock &block);

}  // namespace hostk
