// How emulated interrupts reach a thread context, and kernel timers.
#include <atomic>
#include <chrono>
#include <thread>

#include "arch/mips/cpu.hpp"
#include "kernel_fixture.hpp"

#include "asm/mipsmtregs.h"
#include "asm/smtc_ipi.h"
#include "linux/hardirq.h"
#include "linux/jiffies.h"
#include "linux/sched.h"
#include "linux/timer.h"

using DeliveryTest = KernelTest;

namespace {

void set_exempt(bool on)
{
    unsigned status = read_c0_tcstatus();
    write_c0_tcstatus(on ? status | TCSTATUS_IXMT : status & ~TCSTATUS_IXMT);
}

}  // namespace

// The handler runs on the target's own thread, in hard-interrupt context of
// the task it runs, and not before the target clears IXMT.
TEST_F(DeliveryTest, InterruptForAnotherThreadWaitsForItsIxmt)
{
    std::atomic<task_struct *> worker_task{nullptr};
    std::atomic<bool> raised{false}, ran{false}, ran_early{true};
    std::thread::id worker_id, handler_id;
    int handler_count = 0;
    std::thread worker([&] {
        hostk::UserProcess self("worker");
        worker_id = std::this_thread::get_id();
        set_exempt(true);
        worker_task = self.task();
        eventually([&] { return raised.load(); });
        ran_early = ran.load();
        set_exempt(false);
    });
    ASSERT_TRUE(eventually([&] { return worker_task.load() != nullptr; }));
    ASSERT_TRUE(hostk::raise_interrupt(worker_task, [&] {
        handler_id = std::this_thread::get_id();
        handler_count = hardirq_count();
        ran = true;
    }));
    raised = true;
    worker.join();
    EXPECT_FALSE(ran_early) << "taken while the target was exempt";
    ASSERT_TRUE(ran);
    EXPECT_EQ(handler_id, worker_id);
    EXPECT_EQ(handler_count, HARDIRQ_OFFSET);
}

// An idle (sleeping) thread context takes an interrupt at once; here the
// handler ends the sleep, long before its timeout.
TEST_F(DeliveryTest, SleepingThreadTakesAnInterruptAtOnce)
{
    std::atomic<task_struct *> worker_task{nullptr};
    long left = 0;
    std::thread worker([&] {
        hostk::UserProcess self("sleeper");
        set_current_state(TASK_INTERRUPTIBLE);
        // The raiser's reference: the sleep may end before the raise returns.
        get_task_struct(self.task());
        worker_task = self.task();
        left = schedule_timeout(600 * HZ);
    });
    ASSERT_TRUE(eventually([&] { return worker_task.load() != nullptr; }));
    ASSERT_TRUE(hostk::raise_interrupt(worker_task, [] { wake_up_process(current); }));
    worker.join();
    put_task_struct(worker_task);
    EXPECT_GT(left, 0);
}

// An inter-processor interrupt deferred while exempt needs the replay; an
// interrupt pending in the thread context is taken by the write alone.
TEST_F(DeliveryTest, DeferredIpiWaitsForTheReplay)
{
    bool ipi_ran = false, irq_ran = false;
    set_exempt(true);
    hostk::send_ipi(current, [&] { ipi_ran = true; });
    hostk::raise_interrupt(current, [&] { irq_ran = true; });
    set_exempt(false);
    EXPECT_TRUE(irq_ran);
    EXPECT_FALSE(ipi_ran);
    smtc_ipi_replay();
    EXPECT_TRUE(ipi_ran);
}

TEST_F(DeliveryTest, HandlerRunsExemptAndNestedInterruptsFollowIt)
{
    bool exempt_inside = false, second_ran_inside = false, second_ran = false;
    hostk::raise_interrupt(current, [&] {
        exempt_inside = read_c0_tcstatus() & TCSTATUS_IXMT;
        hostk::raise_interrupt(current, [&] { second_ran = true; });
        second_ran_inside = second_ran;
    });
    EXPECT_TRUE(exempt_inside);
    EXPECT_FALSE(second_ran_inside);
    EXPECT_TRUE(second_ran);
    EXPECT_FALSE(read_c0_tcstatus() & TCSTATUS_IXMT);
}

namespace {

std::atomic<int> timer_runs{0};
void count_run(unsigned long) { ++timer_runs; }

}  // namespace

TEST_F(DeliveryTest, TimerArmsDisarmsAndRunsOnce)
{
    timer_list timer;
    setup_timer(&timer, count_run, 0);
    timer.expires = jiffies + 1000 * HZ;
    add_timer(&timer);
    EXPECT_TRUE(timer_pending(&timer));
    EXPECT_EQ(mod_timer(&timer, jiffies + 2000 * HZ), 1);
    EXPECT_EQ(del_timer(&timer), 1);
    EXPECT_EQ(del_timer(&timer), 0);
    EXPECT_FALSE(timer_pending(&timer));

    EXPECT_EQ(mod_timer(&timer, jiffies), 0);
    ASSERT_TRUE(eventually([] { return timer_runs > 0; }));
    EXPECT_FALSE(timer_pending(&timer));
    EXPECT_EQ(timer_runs, 1);
}
