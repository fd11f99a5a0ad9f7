// The kernel's sleep protocol and counting semaphore, on real threads.
#include <atomic>
#include <thread>

#include "arch/mips/abi.hpp"
#include "kernel_fixture.hpp"

#include "asm/semaphore.h"
#include "linux/jiffies.h"
#include "linux/sched.h"

using SleepTest = KernelTest;

// A host thread entered as a process of its own, for the length of body.
template <typename Body> std::thread process_thread(Body body)
{
    // The process lasts as long as the body: self is destroyed when the body returns, so a task
    // pointer kept by another thread needs a reference of its own.
    return std::thread([body] {
        hostk::UserProcess self("worker");
        body(self.task());
    });
}

TEST_F(SleepTest, WakeUpBeforeScheduleIsNotLost)
{
    // A sleeper sets its state before it calls schedule(), so a wake-up in between just sets it
    // back to running and schedule() returns. Nobody else wakes this task: a lost wake-up would
    // hang the test.
    set_current_state(TASK_INTERRUPTIBLE);
    EXPECT_EQ(wake_up_process(current), 1);
    schedule();
    EXPECT_EQ(current->state, TASK_RUNNING);
    EXPECT_EQ(wake_up_process(current), 0) << "a running task is not woken";
}

TEST_F(SleepTest, PendingSignalEndsInterruptibleSleepsAtOnce)
{
    force_sig(SIGKILL, current);
    EXPECT_TRUE(signal_pending(current));
    set_current_state(TASK_INTERRUPTIBLE);
    EXPECT_GT(schedule_timeout(1000 * HZ), 0) << "returned early, with ticks left";
}

TEST_F(SleepTest, TimeoutSleepsAtLeastItsTicks)
{
    unsigned long start = jiffies;
    set_current_state(TASK_INTERRUPTIBLE);
    EXPECT_EQ(schedule_timeout(3), 0);
    // The difference is taken modulo 2^32, so it stays right when the tick counter wraps: from
    // 0xfffffffe to 1 makes 3.
    EXPECT_GE(static_cast<unsigned>(jiffies - start) & 0xffffffffu, 3u);
}

TEST_F(SleepTest, SemaphoreHandsUnitsToSleepers)
{
    semaphore sem;
    sema_init(&sem, 0);
    std::atomic<int> got{0};
    std::thread waiter = process_thread([&](task_struct *) {
        down(&sem);
        got = 1;
    });
    // Either order must work. If up() comes first, the count goes to 1 and down() takes the unit
    // without sleeping; otherwise it goes to -1 and up() wakes the sleeper. Both end at 0.
    up(&sem);
    waiter.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(atomic_read(&sem.count), 0);
}

TEST_F(SleepTest, InterruptedDownTakesNothing)
{
    semaphore sem;
    sema_init(&sem, 0);
    std::atomic<task_struct *> sleeper{nullptr};
    std::atomic<int> result{1};
    std::thread waiter = process_thread([&](task_struct *self) {
        sleeper = self;
        result = down_interruptible(&sem);
    });
    // A down on a count of 0 makes it -1, so a negative count shows that the waiter has entered
    // its wait.
    while (!sleeper || atomic_read(&sem.count) >= 0)
        std::this_thread::yield();
    // The sleeper's thread frees its task as soon as the signal ends its
    // wait: hold the task across force_sig, as every sender must.
    task_struct *target = sleeper;
    get_task_struct(target);
    force_sig(SIGKILL, target);
    put_task_struct(target);
    waiter.join();
    EXPECT_EQ(result, -target::kEINTR);
    // The interrupted waiter must take back its own -1. down_trylock() returns 1 when it gets
    // nothing and 0 when it takes a unit, so the next two checks see first no unit, then one.
    EXPECT_EQ(atomic_read(&sem.count), 0);
    EXPECT_EQ(down_trylock(&sem), 1) << "no unit was invented";
    up(&sem);
    EXPECT_EQ(down_trylock(&sem), 0);
}

TEST_F(SleepTest, CountIsExactUnderContention)
{
    semaphore sem;
    sema_init(&sem, 0);
    // Each thread gives a unit before it takes one, so there is always a unit for whoever waits
    // and no thread sleeps forever. The 80000 ups and 80000 downs must cancel to exactly 0.
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(process_thread([&](task_struct *) {
            for (int i = 0; i < kRounds; ++i) {
                up(&sem);
                down(&sem);
            }
        }));
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(atomic_read(&sem.count), 0);
}
