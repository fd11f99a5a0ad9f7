// Heap blocks, the byte-area primitives and random octets.
#include <cstring>

#include "kernel_fixture.hpp"
#include <osal.h>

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
