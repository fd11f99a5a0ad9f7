// Heap blocks, the byte-area primitives and random octets.
#include <algorithm>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel_fixture.hpp"
#include "mm/leaks.hpp"
#include <osal.h>

#include "linux/slab.h"

using MemoryTest = KernelTest;

TEST_F(MemoryTest, FreeRefusesNullAndTakesAllocatedBlocks)
{
    EXPECT_EQ(OSAL_memFree(nullptr, 0), OSAL_FAIL);
    void *block = OSAL_memAlloc(100, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(hostk::kmalloc_live_blocks(), 1);
    EXPECT_EQ(OSAL_memFree(block, 0), OSAL_SUCCESS);
}

TEST_F(MemoryTest, CallocFactorsAreInterchangeableAndZeroFilled)
{
    const OSAL_Uint32 factors[][2] = {{1, 32}, {32, 1}};
    for (const auto &f : factors) {
        auto *block = static_cast<unsigned char *>(OSAL_memCalloc(f[0], f[1], 0));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(block[i], 0) << "byte " << i;
        EXPECT_EQ(OSAL_memFree(block, 0), OSAL_SUCCESS);
    }
}

TEST_F(MemoryTest, MemArgChangesNothing)
{
    void *block = OSAL_memAlloc(16, 0xdeadbeef);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(OSAL_memFree(block, 12345), OSAL_SUCCESS);
    block = OSAL_memCalloc(4, 4, 0xffffffff);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(OSAL_memFree(block, 0), OSAL_SUCCESS);
}

TEST_F(MemoryTest, AllocationFailureYieldsNullAndWritesNothing)
{
    hostk::kmalloc_fail_nth(1);
    EXPECT_EQ(OSAL_memAlloc(8, 0), nullptr);
    hostk::kmalloc_fail_nth(1);
    EXPECT_EQ(OSAL_memCalloc(8, 8, 0), nullptr);
    void *block = OSAL_memAlloc(8, 0);
    EXPECT_NE(block, nullptr) << "only the one allocation fails";
    OSAL_memFree(block, 0);
}

// Tasks allocate at once, then each frees most of another's blocks while
// that one frees a third's and allocates and frees blocks of its own: the
// records left are exactly the blocks kept, whichever task freed the rest.
TEST_F(MemoryTest, BlocksFreedByOtherTasksAtOnceLeaveExactlyTheRestRecorded)
{
    constexpr int kTasks = 4, kBlocksEach = 1500, kKeptEvery = 250;
    auto size_of = [](int task, int i) { return static_cast<std::size_t>(task * kBlocksEach + i + 1); };
    long live_at_start = hostk::kmalloc_live_blocks();
    std::uint64_t since = hostk::block_generation();
    std::vector<std::vector<void *>> blocks(kTasks, std::vector<void *>(kBlocksEach));
    std::barrier all_allocated(kTasks);
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t) {
        tasks.emplace_back([&, t] {
            for (int i = 0; i < kBlocksEach; ++i)
                blocks[t][i] = kmalloc(size_of(t, i), GFP_ATOMIC);
            all_allocated.arrive_and_wait();
            const std::vector<void *> &other = blocks[(t + 1) % kTasks];
            for (int i = 0; i < kBlocksEach; ++i) {
                if (i % kKeptEvery != 0)
                    kfree(other[i]);
                kfree(kmalloc(8, GFP_ATOMIC));
            }
        });
    }
    for (std::thread &task : tasks)
        task.join();

    std::vector<std::size_t> kept, left;
    for (int t = 0; t < kTasks; ++t) {
        for (int i = 0; i < kBlocksEach; i += kKeptEvery)
            kept.push_back(size_of(t, i));
    }
    for (const hostk::LeftBlock &block : hostk::blocks_left(since))
        left.push_back(block.size);
    std::sort(kept.begin(), kept.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(hostk::kmalloc_live_blocks(), live_at_start + static_cast<long>(kept.size()));
    for (int t = 0; t < kTasks; ++t) {
        for (int i = 0; i < kBlocksEach; i += kKeptEvery)
            kfree(blocks[t][i]);
    }
    EXPECT_TRUE(hostk::blocks_left(since).empty());
}

// The report lists what is left in the order it was allocated, each block
// at the address kmalloc gave and with the size asked for.
TEST_F(MemoryTest, BlocksLeftComeInAllocationOrderWithTheirSizes)
{
    std::uint64_t since = hostk::block_generation();
    void *first = kmalloc(24, GFP_KERNEL);
    void *freed = kmalloc(8, GFP_KERNEL);
    void *empty = kmalloc(0, GFP_KERNEL);
    void *last = kzalloc(40, GFP_KERNEL);
    ASSERT_TRUE(first && freed && empty && last);
    EXPECT_NE(empty, freed);
    kfree(freed);
    std::vector<hostk::LeftBlock> left = hostk::blocks_left(since);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].address, first);
    EXPECT_EQ(left[0].size, 24u);
    EXPECT_EQ(left[1].address, empty);
    EXPECT_EQ(left[1].size, 0u);
    EXPECT_EQ(left[2].address, last);
    EXPECT_EQ(left[2].size, 40u);
    for (void *block : {first, empty, last})
        kfree(block);
    kfree(nullptr);
    EXPECT_TRUE(hostk::blocks_left(since).empty());
}

// A block given back is taken again by the next allocations of its size:
// each, at every size around a class's bounds, holds all the bytes asked
// for (the host's allocator checks the chunk beyond at each free), and
// kzalloc and OSAL_memCalloc zero every one of them.
TEST_F(MemoryTest, BlocksTakenAgainHoldTheirWholeSizeAndComeZeroedWhereAsked)
{
    const std::size_t sizes[] = {0, 1, 63, 64, 65, 127, 128, 129, 192, 255, 256, 257, 1000};
    for (std::size_t freed : sizes) {
        for (std::size_t asked : sizes) {
            auto *dirty = static_cast<unsigned char *>(kmalloc(freed, GFP_KERNEL));
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xa5, freed);
            kfree(dirty);
            auto *zeroed = static_cast<unsigned char *>(kzalloc(asked, GFP_KERNEL));
            auto *called = static_cast<unsigned char *>(OSAL_memCalloc(1, static_cast<OSAL_Uint32>(asked), 0));
            ASSERT_TRUE(zeroed && called);
            for (std::size_t i = 0; i < asked; ++i) {
                ASSERT_EQ(zeroed[i], 0) << "kzalloc(" << asked << ") after " << freed << ", byte " << i;
                ASSERT_EQ(called[i], 0) << "calloc(" << asked << ") after " << freed << ", byte " << i;
            }
            std::memset(zeroed, 0x5a, asked);
            std::memset(called, 0x5a, asked);
            kfree(zeroed);
            OSAL_memFree(called, 0);
        }
    }
}

// Blocks that a task freed and still keeps for its next allocations, and
// blocks it allocated and another task frees after it ended: the records
// stay exact either way.
TEST_F(MemoryTest, BlocksOfATaskThatEndedAreFreedAndCountedExactly)
{
    long live_at_start = hostk::kmalloc_live_blocks();
    std::vector<void *> left(16);
    std::thread([&] {
        for (void *&block : left)
            block = kmalloc(48, GFP_KERNEL);
        for (int i = 0; i < 16; ++i)
            kfree(kmalloc(48, GFP_KERNEL));
    }).join();
    EXPECT_EQ(hostk::kmalloc_live_blocks(), live_at_start + 16);
    for (void *block : left)
        kfree(block);
    EXPECT_EQ(hostk::kmalloc_live_blocks(), live_at_start);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A task may keep a freed block's allocation for its next: a second kfree
// of the block is told for what it is instead of being handed to the host.
TEST(MemoryDeathTest, FreeingABlockTwiceEndsTheProcessWithTheBlockNamed)
{
    EXPECT_DEATH(
        {
            void *block = kmalloc(24, GFP_ATOMIC);
            kfree(block);
            kfree(block);
        },
        "kfree: double free of the block at 0x");
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The block's record lies in front of it, poisoned: a write just before a
// block is caught as one just past its end is.
TEST(MemoryDeathTest, AddressSanitizerCatchesWritesBesideABlock)
{
    for (std::ptrdiff_t offset : {-1, 24}) {
        EXPECT_DEATH(
            {
                auto *block = static_cast<volatile char *>(kmalloc(24, GFP_ATOMIC));
                block[offset] = 1;
            },
            "AddressSanitizer")
            << "offset " << offset;
    }
}
#endif

TEST_F(MemoryTest, CompareTakesBytesAsUnsigned)
{
    const unsigned char low[] = {0x01}, high[] = {0xff};
    EXPECT_LT(OSAL_memCmp(low, high, 1), 0);
    EXPECT_GT(OSAL_memCmp(high, low, 1), 0);
    EXPECT_EQ(OSAL_memCmp(low, high, 0), 0);
}

TEST_F(MemoryTest, SetStoresTheLowByteAndCopyReturnsTheDestination)
{
    unsigned char area[8];
    EXPECT_EQ(OSAL_memSet(area, 0x141, sizeof area), area);
    for (unsigned char b : area)
        EXPECT_EQ(b, 0x41);
    const unsigned char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(OSAL_memCpy(area, source, sizeof area), area);
    EXPECT_EQ(std::memcmp(area, source, sizeof area), 0);
}

TEST_F(MemoryTest, RandomOctetsFillExactlyTheArea)
{
    unsigned char area[64];
    std::memset(area, 0xaa, sizeof area);
    OSAL_randomGetOctets(area, 0);
    for (unsigned char b : area)
        ASSERT_EQ(b, 0xaa) << "zero octets write nothing";
    OSAL_randomGetOctets(area, 32);
    bool changed = false;
    for (int i = 0; i < 32; ++i)
        changed |= area[i] != 0xaa;
    EXPECT_TRUE(changed);
    for (int i = 32; i < 64; ++i)
        EXPECT_EQ(area[i], 0xaa) << "byte " << i << " lies past the area";
}
