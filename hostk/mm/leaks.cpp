// The kernel heap's bookkeeping: each live block with its size, the frames
// of the call that allocated it and, for a kernel thread's argument, the
// task it belongs to. Names are looked up only when a report asks, or when
// a module goes (its code is about to be unmapped).
#include "mm/leaks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>
#include <unordered_map>

#include "lib/host_format.hpp"
#include "debug/stacktrace.hpp"

namespace hostk {

namespace {

constexpr std::size_t kFramesKept = 8;

struct BlockRecord {
    std::size_t size;
    std::uint64_t generation;
    std::array<std::uintptr_t, kFramesKept> frames;
    std::size_t depth;
    std::string named_site;  // set when the allocating module goes
    std::string owner;
};

// Sharded, so that allocations in many tasks rarely meet on one lock.
constexpr std::size_t kShards = 16;
struct Shard {
    std::mutex lock;
    std::unordered_map<const void *, BlockRecord> blocks;
};

Shard *shards()
{
    // Never destroyed: a report at exit still reads it. Made at the first
    // allocation, at boot, when there is memory or nothing can run.
    static Shard *all = new (std::nothrow) Shard[kShards];
    if (!all) {
        std::fputs("hostk: no memory for the table of kernel blocks\n", stderr);
        std::abort();
    }
    return all;
}

Shard &shard_of(const void *block)
{
    return shards()[(reinterpret_cast<std::uintptr_t>(block) >> 4) % kShards];
}

std::atomic<std::uint64_t> generations{0};

// The frame of the allocating call that names it best: the client's.
std::uintptr_t site_frame(const BlockRecord &record)
{
    Trace trace;
    trace.depth = record.depth;
    std::copy_n(record.frames.begin(), record.depth, trace.frames);
    return caller_frame(trace);
}

std::string site_of(const BlockRecord &record)
{
    if (!record.named_site.empty())
        return record.named_site;
    std::uintptr_t frame = site_frame(record);
    return frame ? symbolize(frame) : "an unknown place";
}

template <typename Each> void for_each_block(Each each)
{
    for (std::size_t i = 0; i < kShards; ++i) {
        std::lock_guard guard(shards()[i].lock);
        for (auto &[address, record] : shards()[i].blocks)
            each(address, record);
    }
}

std::vector<LeftBlock> in_allocation_order(std::vector<std::pair<std::uint64_t, LeftBlock>> found)
{
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<LeftBlock> blocks;
    for (auto &[generation, block] : found)
        blocks.push_back(std::move(block));
    return blocks;
}

}  // namespace

void block_allocated(const void *block, std::size_t size)
{
    BlockRecord record{size, generations.fetch_add(1, std::memory_order_relaxed) + 1, {}, 0, {}, {}};
    // Leaves out kmalloc and this function, and walks no further than the
    // record keeps.
    Trace trace;
    capture_call_site(trace, 2, kFramesKept);
    record.depth = std::min(trace.depth, kFramesKept);
    std::copy_n(trace.frames, record.depth, record.frames.begin());
    Shard &shard = shard_of(block);
    std::lock_guard guard(shard.lock);
    // The allocation itself stands: a block the table has no room for is
    // only missing from a later leak report.
    try {
        shard.blocks.insert_or_assign(block, std::move(record));
    } catch (const std::bad_alloc &) {
    }
}

void block_freed(const void *block)
{
    Shard &shard = shard_of(block);
    std::lock_guard guard(shard.lock);
    shard.blocks.erase(block);
}

void thread_started_with(const void *arg, pid_t pid)
{
    Shard &shard = shard_of(arg);
    std::lock_guard guard(shard.lock);
    auto found = shard.blocks.find(arg);
    if (found == shard.blocks.end())
        return;
    try {
        found->second.owner = "the argument of task " + std::to_string(pid);
    } catch (const std::bad_alloc &) {
    }
}

void thread_ended_with(const void *arg, pid_t pid, const char *comm, bool ended_by_itself, int status)
{
    Shard &shard = shard_of(arg);
    std::lock_guard guard(shard.lock);
    auto found = shard.blocks.find(arg);
    // A deleted task's record is freed before its thread ends: a block
    // found then is a later one at the same address.
    if (found == shard.blocks.end() || found->second.owner.empty() || !ended_by_itself)
        return;
    char owner[160];
    hostk::host_snprintf(owner, sizeof owner,
                  "the argument of task %d (%s), which ended by itself (status %d) before it was deleted",
                  pid, comm, status);
    try {
        found->second.owner = owner;
    } catch (const std::bad_alloc &) {
    }
}

std::uint64_t block_generation() { return generations.load(std::memory_order_relaxed); }

std::vector<LeftBlock> blocks_left(std::uint64_t since)
{
    std::vector<std::pair<std::uint64_t, BlockRecord>> records;
    for_each_block([&](const void *address, const BlockRecord &record) {
        if (record.generation > since)
            records.emplace_back(reinterpret_cast<std::uintptr_t>(address), record);
    });
    // Named without a shard lock held: naming reads files.
    std::vector<std::pair<std::uint64_t, LeftBlock>> found;
    for (auto &[address, record] : records)
        found.push_back({record.generation,
                         {record.size, reinterpret_cast<const void *>(address), site_of(record), record.owner}});
    return in_allocation_order(std::move(found));
}

std::vector<LeftBlock> blocks_of_code(std::uintptr_t begin, std::uintptr_t end)
{
    std::vector<std::pair<const void *, BlockRecord>> records;
    for_each_block([&](const void *address, const BlockRecord &record) {
        if (record.named_site.empty())
            records.emplace_back(address, record);
    });
    std::vector<std::pair<std::uint64_t, LeftBlock>> found;
    for (auto &[address, record] : records) {
        std::uintptr_t frame = site_frame(record);
        if (frame <= begin || frame > end)
            continue;
        std::string site = symbolize(frame);
        {
            Shard &shard = shard_of(address);
            std::lock_guard guard(shard.lock);
            if (auto live = shard.blocks.find(address); live != shard.blocks.end())
                live->second.named_site = site;
        }
        found.push_back({record.generation, {record.size, address, site, record.owner}});
    }
    return in_allocation_order(std::move(found));
}

std::string describe(const LeftBlock &block)
{
    char head[64];
    hostk::host_snprintf(head, sizeof head, "%zu bytes at %p", block.size, block.address);
    std::string text = std::string(head) + ", allocated at " + block.call_site;
    if (!block.owner.empty())
        text += "; " + block.owner;
    return text;
}

}  // namespace hostk
