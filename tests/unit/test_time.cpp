// The time of day and the cycle counter's interval arithmetic.
#include <chrono>
#include <cstdint>
#include <thread>

#include "kernel_fixture.hpp"
#include "osal.h"

using TimeTest = KernelTest;

constexpr std::uint32_t kTwoTo31 = 0x80000000u;

TEST_F(TimeTest, CountDeltaIsUnsignedAcrossTheWrap)
{
    struct Case {
        OSAL_Uint32 start, end, ticks;
    } cases[] = {
        {0xfffffff0u, 16, 32},           // across the wrap
        {12345, 12345, 0},               // equal readings
        {10, 5, 0xfffffffbu},            // end before start: 2^32 - 5
    };
    for (const Case &c : cases)
        EXPECT_EQ(OSAL_archCountDelta(c.start, c.end), c.ticks) << c.start << " -> " << c.end;
}

TEST_F(TimeTest, CyclesToUsecDividesSignedTowardZero)
{
    struct Case {
        OSAL_Int32 cycles, usec;
    } cases[] = {
        {699, 0},     {700, 1},          {700000, 1000},
        {-699, 0},    {-700, -1},        {INT32_MAX, 3067833},
        {INT32_MIN, -3067833},
        // A delta of 2^31 or more, passed on from the delta, is negative.
        {static_cast<OSAL_Int32>(OSAL_archCountDelta(0, kTwoTo31)), -3067833},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OSAL_archCountCyclesToUsec(c.cycles), c.usec) << c.cycles;
}

TEST_F(TimeTest, CyclesToKHzDoublesWrappingThenDividesByTen)
{
    struct Case {
        OSAL_Uint32 cycles, khz;
    } cases[] = {
        {4, 0},
        {5, 1},
        {10, 2},
        {3500000, 700000},
        {kTwoTo31 - 1, 429496729},
        {kTwoTo31, 0},            // the doubling wraps to 0
        {0xffffffffu, 429496729},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OSAL_archCountCyclesToKHz(c.cycles), c.khz) << c.cycles;
}

// The host clock may read anything, 1970 included: only the result and the
// fraction are certain.
TEST_F(TimeTest, GetTimeSucceedsWithAFractionOfASecond)
{
    for (int i = 0; i < 100; ++i) {
        OSAL_SelectTimeval now{-1, -1};
        ASSERT_EQ(OSAL_selectGetTime(&now), OSAL_SUCCESS);
        EXPECT_GE(now.usec, 0);
        EXPECT_LT(now.usec, 1000000);
    }
}

TEST_F(TimeTest, CountAdvances)
{
    OSAL_archCountInit();
    OSAL_Uint32 before = OSAL_archCountGet();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(OSAL_archCountGet(), before);
}
