// The fault-injection attribute that kmalloc, the system-call entry,
// kernel_thread and the socket layer share: which calls it fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/fault_inject.hpp"

namespace {

// The calls, from 1, that fail among the first calls made.
std::vector<int> failing_calls(hostk::FaultAttr &attr, int calls)
{
    std::vector<int> failed;
    for (int call = 1; call <= calls; ++call)
        if (attr.should_fail())
            failed.push_back(call);
    return failed;
}

struct Case {
    long nth;
    long times;
    std::vector<int> failing;
};

TEST(FaultAttr, FailsTimesCallsFromTheNth)
{
    const Case cases[] = {
        {1, 1, {1}},
        {3, 1, {3}},
        {2, 3, {2, 3, 4}},
        {4, -1, {4, 5, 6, 7, 8}},
        {0, 1, {}},   // no nth: disarmed
        {2, 0, {}},   // no calls to fail
    };
    for (const Case &c : cases) {
        hostk::FaultAttr attr;
        attr.arm(c.nth, c.times, 12);
        EXPECT_EQ(failing_calls(attr, 8), c.failing) << "nth " << c.nth << ", times " << c.times;
    }
}

TEST(FaultAttr, DisarmsItselfAfterItsLastFailure)
{
    hostk::FaultAttr attr;
    attr.arm(2, 2, 5);
    EXPECT_TRUE(attr.armed());
    failing_calls(attr, 3);
    EXPECT_FALSE(attr.armed());
    EXPECT_EQ(attr.error(), 5);
}

TEST(FaultAttr, ArmingAgainReplacesAndCountsAnew)
{
    hostk::FaultAttr attr;
    attr.arm(5, 1);
    failing_calls(attr, 3);
    attr.arm(2, 1, 9);
    EXPECT_EQ(failing_calls(attr, 4), std::vector<int>{2});
    EXPECT_EQ(attr.error(), 9);
    attr.arm_every(4);
    EXPECT_EQ(failing_calls(attr, 3), (std::vector<int>{1, 2, 3}));
    attr.disarm();
    EXPECT_EQ(failing_calls(attr, 3), std::vector<int>{});
}

// Calls counted from several threads at once: exactly the armed number of
// them fail.
TEST(FaultAttr, ConcurrentCallsFailExactlyTimes)
{
    hostk::FaultAttr attr;
    attr.arm(100, 50);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int call = 0; call < 1000; ++call)
                if (attr.should_fail())
                    failed.fetch_add(1);
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 50);
}

}  // namespace
