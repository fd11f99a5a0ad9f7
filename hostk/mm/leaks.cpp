// The kernel heap's bookkeeping: each live block with its size, the frames
// of the call that allocated it and, for a kernel thread's argument, the
// task it belongs to. Names are looked up only when a report asks, or when
// a module goes (its code is about to be unmapped).
//
// A block's record lies in front of it, in the same host allocation, and
// the live records are linked into lists: a kmalloc and its kfree cost the
// record's fill, one list lock each and no allocation of their own. A task
// links its blocks into the list of the shard it was given at its first
// allocation (so that tasks that allocate at once rarely meet on a lock);
// a kfree unlinks the block from the list it is on, in whichever task.
#include "mm/leaks.hpp"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <sched.h>

#include "lib/host_format.hpp"
#include "debug/stacktrace.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define HOSTK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef HOSTK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace hostk {

// What few blocks carry besides their record: set by a thread start or by
// the allocating module's unload, and freed with the block.
struct BlockNotes {
    std::string named_site;  // set when the allocating module goes
    std::string owner;
};

namespace {

static_assert(sizeof(BlockRecord) % alignof(std::max_align_t) == 0);

constexpr std::uintptr_t kSealKey = static_cast<std::uintptr_t>(0x6b6d616c6c6f6321ULL);
constexpr std::uintptr_t kFreedSealKey = static_cast<std::uintptr_t>(0x6b667265656421ULL);

std::uintptr_t seal_of(const BlockRecord *record) { return reinterpret_cast<std::uintptr_t>(record) ^ kSealKey; }

// The seal a freed record keeps. A task may keep the host allocation of a
// block it freed for its next (kmalloc.cpp), so a second kfree of the block
// is told from a kfree of anything else rather than handed to the host's
// allocator; in the sanitizers' builds, which keep no allocation, the
// sanitizer judges it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
std::uintptr_t freed_seal_of(const BlockRecord *) { return 0; }
#else
std::uintptr_t freed_seal_of(const BlockRecord *record)
{
    return reinterpret_cast<std::uintptr_t>(record) ^ kFreedSealKey;
}
#endif

// Under AddressSanitizer a record is poisoned but while its shard's lock
// holder reads or writes it, so that a block's underflow into it is caught
// as an overflow past its end is.
#ifdef HOSTK_ADDRESS_SANITIZER
void open_record(BlockRecord *record) { ASAN_UNPOISON_MEMORY_REGION(record, sizeof *record); }
void close_record(BlockRecord *record) { ASAN_POISON_MEMORY_REGION(record, sizeof *record); }
#else
void open_record(BlockRecord *) {}
void close_record(BlockRecord *) {}
#endif

// What kfree may read before it holds a lock: fields written only before
// the record is linked (and the seal, only by the kfree of its block).
__attribute__((no_sanitize_address)) std::uint32_t shard_index(const BlockRecord *record) { return record->shard; }
__attribute__((no_sanitize_address)) bool sealed(const BlockRecord *record) { return record->seal == seal_of(record); }
__attribute__((no_sanitize_address)) bool freed_before(const BlockRecord *record)
{
    std::uintptr_t freed = freed_seal_of(record);
    return freed != 0 && record->seal == freed;
}

[[noreturn, gnu::cold]] void double_free(const void *block)
{
    std::fprintf(stderr, "kfree: double free of the block at %p\n", block);
    std::abort();
}

// Held for a few stores; a holder that lost its processor is waited for
// with yields rather than by spinning on.
class ListLock {
public:
    void lock()
    {
        int spins = 0;
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) {
                if (spins < 64) {
                    ++spins;
                    cpu_pause();
                } else {
                    sched_yield();
                }
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    static void cpu_pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<bool> held_{false};
};

constexpr std::size_t kShards = 16;
struct alignas(64) Shard {
    ListLock lock;
    BlockRecord *first = nullptr;
    // Written under the lock, read without it.
    std::atomic<long> live{0};
};
// Constant-initialized and never destroyed: a report at exit still reads it.
constinit Shard shards[kShards];

std::atomic<std::uint64_t> generations{0};
std::atomic<std::uint32_t> shards_given{0};

std::uint32_t own_shard()
{
    thread_local std::uint32_t index = kShards;
    if (index == kShards)
        index = shards_given.fetch_add(1, std::memory_order_relaxed) % kShards;
    return index;
}

void bump(std::atomic<long> &counter, long by)
{
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

void link(Shard &shard, BlockRecord *record)
{
    record->prev = nullptr;
    record->next = shard.first;
    if (BlockRecord *next = shard.first) {
        open_record(next);
        next->prev = record;
        close_record(next);
    }
    shard.first = record;
}

void unlink(Shard &shard, BlockRecord *record)
{
    if (BlockRecord *prev = record->prev) {
        open_record(prev);
        prev->next = record->next;
        close_record(prev);
    } else {
        shard.first = record->next;
    }
    if (BlockRecord *next = record->next) {
        open_record(next);
        next->prev = record->prev;
        close_record(next);
    }
}

// The live records of a shard, newest first, each opened, with the shard
// locked, until each(record) returns true; whether one did.
template <typename Each> bool any_record(Shard &shard, Each each)
{
    std::lock_guard guard(shard.lock);
    bool found = false;
    for (BlockRecord *record = shard.first; record && !found;) {
        open_record(record);
        found = each(record);
        BlockRecord *next = record->next;
        close_record(record);
        record = next;
    }
    return found;
}

// Each live record of a shard, as above.
template <typename Each> void for_each_record(Shard &shard, Each each)
{
    any_record(shard, [&](BlockRecord *record) {
        each(record);
        return false;
    });
}

template <typename Each> void for_each_record(Each each)
{
    for (Shard &shard : shards)
        for_each_record(shard, each);
}

const void *block_of(const BlockRecord *record) { return record + 1; }

// A record's notes, made when first needed. LeakSanitizer reads no
// poisoned memory, so it would take the notes of a block that is still
// allocated, or left at shutdown (which the kernel reports), for a leak.
BlockNotes *notes_of(BlockRecord *record)
{
    if (!record->notes) {
        record->notes = new (std::nothrow) BlockNotes;
#ifdef HOSTK_ADDRESS_SANITIZER
        if (record->notes)
            __lsan_ignore_object(record->notes);
#endif
    }
    return record->notes;
}

// What a report needs of a record, copied out under its shard's lock:
// naming reads files.
struct Copy {
    const BlockRecord *record;
    std::size_t size;
    std::uint64_t generation;
    Trace trace;
    BlockNotes notes;
};

Copy copy_of(const BlockRecord *record)
{
    Copy copy{record, record->size, record->generation, {}, {}};
    copy.trace.depth = record->depth;
    std::copy_n(record->frames, record->depth, copy.trace.frames);
    if (record->notes) {
        try {
            copy.notes = *record->notes;
        } catch (const std::bad_alloc &) {
        }
    }
    return copy;
}

std::string site_of(const Copy &copy)
{
    if (!copy.notes.named_site.empty())
        return copy.notes.named_site;
    std::uintptr_t frame = caller_frame(copy.trace);
    return frame ? symbolize(frame) : "an unknown place";
}

LeftBlock left_block(const Copy &copy, std::string site)
{
    return {copy.size, block_of(copy.record), std::move(site), copy.notes.owner};
}

std::vector<LeftBlock> in_allocation_order(std::vector<std::pair<std::uint64_t, LeftBlock>> found)
{
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<LeftBlock> blocks;
    for (auto &[generation, block] : found)
        blocks.push_back(std::move(block));
    return blocks;
}

// Whether the shard holds the live block at arg; if so, gives it the owner
// made by owner_of(notes) (which may leave them as they are).
template <typename Owner> bool note_owner_in(Shard &shard, const void *arg, Owner &owner_of)
{
    return any_record(shard, [&](BlockRecord *record) {
        if (block_of(record) != arg)
            return false;
        if (BlockNotes *notes = notes_of(record))
            owner_of(*notes);
        return true;
    });
}

// The same for the live block at arg in any shard. The calling task's own
// shard comes first, newest block first: a thread's argument is most often
// a record that its creator has just allocated.
template <typename Owner> void note_owner(const void *arg, Owner owner_of)
{
    Shard &own = shards[own_shard()];
    if (note_owner_in(own, arg, owner_of))
        return;
    for (Shard &shard : shards)
        if (&shard != &own && note_owner_in(shard, arg, owner_of))
            return;
}

}  // namespace

// Not inlined into kmalloc: the unwinder counts the frames it leaves out.
__attribute__((noinline)) void block_allocated(void *allocation, std::size_t size, const void *kmalloc_frame)
{
    auto *record = static_cast<BlockRecord *>(allocation);
    record->notes = nullptr;
    record->size = size;
    record->seal = seal_of(record);
    // From kmalloc's caller out, no further than the record keeps; the
    // unwinder leaves out kmalloc and this function.
    std::size_t depth = kFrameChain ? walk_frame_chain(record->frames, kmalloc_frame, kBlockFramesKept) : 0;
    if (depth == 0)
        depth = capture_call_site_from(kmalloc_frame, record->frames, 2, kBlockFramesKept);
    record->depth = static_cast<std::uint32_t>(depth);
    record->shard = own_shard();
    Shard &shard = shards[record->shard];
    {
        std::lock_guard guard(shard.lock);
        record->generation = generations.fetch_add(1, std::memory_order_relaxed) + 1;
        link(shard, record);
        close_record(record);
        bump(shard.live, 1);
    }
}

void *block_freed(const void *block, std::size_t &size)
{
    auto *record = const_cast<BlockRecord *>(static_cast<const BlockRecord *>(block) - 1);
    if (!sealed(record)) {
        if (freed_before(record))
            double_free(block);
        // Not a block of the heap: the host's allocator judges it.
        size = kNotALiveBlock;
        return record;
    }
    Shard &shard = shards[shard_index(record)];
    BlockNotes *notes;
    {
        std::lock_guard guard(shard.lock);
        open_record(record);
        unlink(shard, record);
        record->seal = freed_seal_of(record);
        size = record->size;
        notes = record->notes;
        bump(shard.live, -1);
    }
    delete notes;
    return record;
}

long blocks_live()
{
    long live = 0;
    for (const Shard &shard : shards)
        live += shard.live.load(std::memory_order_relaxed);
    return live;
}

// Each record has its own generation.
long blocks_recorded() { return static_cast<long>(generations.load(std::memory_order_relaxed)); }

void thread_started_with(const void *arg, pid_t pid)
{
    std::string owner;
    try {
        owner = "the argument of task " + std::to_string(pid);
    } catch (const std::bad_alloc &) {
        return;
    }
    note_owner(arg, [&](BlockNotes &notes) { notes.owner.swap(owner); });
}

void thread_ended_with(const void *arg, pid_t pid, const char *comm, bool ended_by_itself, int status)
{
    if (!ended_by_itself)
        return;
    char text[160];
    hostk::host_snprintf(text, sizeof text,
                         "the argument of task %d (%s), which ended by itself (status %d) before it was deleted",
                         pid, comm, status);
    std::string owner;
    try {
        owner = text;
    } catch (const std::bad_alloc &) {
        return;
    }
    // A deleted task's record is freed before its thread ends: a block
    // found then that no thread start marked is a later one at the same
    // address.
    note_owner(arg, [&](BlockNotes &notes) {
        if (!notes.owner.empty())
            notes.owner.swap(owner);
    });
}

std::uint64_t block_generation() { return generations.load(std::memory_order_relaxed); }

std::vector<LeftBlock> blocks_left(std::uint64_t since)
{
    std::vector<Copy> copies;
    for_each_record([&](const BlockRecord *record) {
        if (record->generation > since)
            copies.push_back(copy_of(record));
    });
    std::vector<std::pair<std::uint64_t, LeftBlock>> found;
    for (const Copy &copy : copies)
        found.push_back({copy.generation, left_block(copy, site_of(copy))});
    return in_allocation_order(std::move(found));
}

std::vector<LeftBlock> blocks_of_code(std::uintptr_t begin, std::uintptr_t end)
{
    std::vector<Copy> copies;
    for_each_record([&](const BlockRecord *record) {
        if (!record->notes || record->notes->named_site.empty())
            copies.push_back(copy_of(record));
    });
    // The records to name, by record and generation: one freed since is
    // not named, nor a later one at its address.
    std::map<std::pair<const BlockRecord *, std::uint64_t>, std::string> named;
    std::vector<std::pair<std::uint64_t, LeftBlock>> found;
    for (const Copy &copy : copies) {
        std::uintptr_t frame = caller_frame(copy.trace);
        if (frame <= begin || frame > end)
            continue;
        std::string site = symbolize(frame);
        named[{copy.record, copy.generation}] = site;
        found.push_back({copy.generation, left_block(copy, std::move(site))});
    }
    if (!named.empty()) {
        for_each_record([&](BlockRecord *record) {
            auto site = named.find({record, record->generation});
            if (site == named.end())
                return;
            if (BlockNotes *notes = notes_of(record))
                notes->named_site.swap(site->second);
        });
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
