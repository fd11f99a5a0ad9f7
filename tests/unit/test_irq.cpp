// The interrupt lock and the interrupt-context test.
#include <atomic>
#include <chrono>
#include <thread>

#include "arch/mips/cpu.hpp"
#include "kernel_fixture.hpp"
#include "osal.h"

#include "asm/mipsmtregs.h"
#include "linux/interrupt.h"
#include "linux/jiffies.h"
#include "linux/timer.h"

using IrqTest = KernelTest;

namespace {

// TCStatus bits that belong to the kernel: the lock must leave them alone.
constexpr unsigned kOtherBits = 0xa5a5a1a5u;
// IXMT is bit 10, 0x400. The pattern has 0xa1 and not 0xa5 in its second lowest byte, since 0xa5
// there would set that bit and hide whether the lock did.
static_assert((kOtherBits & TCSTATUS_IXMT) == 0);

bool exempt() { return read_c0_tcstatus() & TCSTATUS_IXMT; }

}  // namespace

TEST_F(IrqTest, LockReturnsZeroThenLockedWhenNested)
{
    // A known pattern in the other bits lets each check compare the whole register, so a lock or
    // unlock that disturbs a neighbouring bit fails too.
    write_c0_tcstatus(kOtherBits);
    OSAL_Uint32 outer = OSAL_archIrqLock();
    EXPECT_EQ(outer, 0u);
    EXPECT_EQ(read_c0_tcstatus(), kOtherBits | TCSTATUS_IXMT);
    OSAL_Uint32 inner = OSAL_archIrqLock();
    EXPECT_EQ(inner, OSAL_ARCH_IRQ_KEY_LOCKED);
    EXPECT_EQ(read_c0_tcstatus(), kOtherBits | TCSTATUS_IXMT);
    // Keys go back in reverse order. The inner one says "was locked" and so changes nothing; only
    // the outer one, 0, clears IXMT.
    OSAL_archIrqUnlock(inner);
    OSAL_archIrqUnlock(outer);
    EXPECT_EQ(read_c0_tcstatus(), kOtherBits);
}

// Both kinds of interrupt wait for the outer unlock: one pending in the
// thread context, and an inter-processor one that only the replay brings
// back.
TEST_F(IrqTest, InterruptsRaisedWhileLockedRunOnlyAfterTheOuterUnlock)
{
    bool ran = false, ipi_ran = false;
    OSAL_Uint32 outer = OSAL_archIrqLock();
    OSAL_Uint32 inner = OSAL_archIrqLock();
    ASSERT_TRUE(hostk::raise_interrupt(current, [&] { ran = true; }));
    ASSERT_TRUE(hostk::send_ipi(current, [&] { ipi_ran = true; }));
    EXPECT_FALSE(ran || ipi_ran) << "taken while locked";

    // Counted after both interrupts were raised, so that the difference shows the unlocks' replays
    // alone: none for the nested one, exactly one for the outer.
    unsigned long replays = hostk::ipi_replay_count();
    OSAL_archIrqUnlock(inner);
    EXPECT_EQ(hostk::ipi_replay_count(), replays) << "the nested unlock replayed";
    EXPECT_TRUE(exempt()) << "the nested unlock enabled";
    EXPECT_FALSE(ran || ipi_ran) << "taken after the nested unlock";

    OSAL_archIrqUnlock(outer);
    EXPECT_EQ(hostk::ipi_replay_count(), replays + 1);
    EXPECT_FALSE(exempt());
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ipi_ran);
}

TEST_F(IrqTest, OuterUnlockReplaysBeforeItEnables)
{
    OSAL_Uint32 key = OSAL_archIrqLock();
    unsigned long replays = hostk::ipi_replay_count();
    unsigned long replays_when_taken = 0;
    // The interrupt stays pending until IXMT is cleared, and its handler notes how many replays
    // there were at that moment. Enabling first would record the old count; a handler that never
    // ran would leave 0, which also differs from replays + 1.
    hostk::raise_interrupt(current, [&] { replays_when_taken = hostk::ipi_replay_count(); });
    OSAL_archIrqUnlock(key);
    EXPECT_EQ(replays_when_taken, replays + 1) << "interrupts were enabled before the replay";
}

TEST_F(IrqTest, UnlockRestoresWhatBitTenOfTheKeySays)
{
    // Only 0x400 decides: 0x401 still means locked and 1 still means unlocked. A replay goes with
    // each key that enables and with no other.
    struct Case {
        bool locked;           // state before the unlock
        OSAL_Uint32 key;
        bool replays, locked_after;
    } cases[] = {
        {true, 0x400, false, true},
        {true, 0x401, false, true},
        {true, 0, true, false},
        {true, 1, true, false},
        {false, 0x400, false, true},  // restores, so it may lock
    };
    for (const Case &c : cases) {
        // The state is written directly and not through the lock, so that key and state can
        // disagree, as in the last row.
        write_c0_tcstatus(kOtherBits | (c.locked ? TCSTATUS_IXMT : 0));
        unsigned long replays = hostk::ipi_replay_count();
        OSAL_archIrqUnlock(c.key);
        EXPECT_EQ(hostk::ipi_replay_count() - replays, c.replays ? 1u : 0u) << "key " << c.key;
        EXPECT_EQ(read_c0_tcstatus(), kOtherBits | (c.locked_after ? TCSTATUS_IXMT : 0))
            << "key " << c.key;
    }
}

TEST_F(IrqTest, IntContextReadsTheInterruptCountsAlone)
{
    // The preemption count and PREEMPT_ACTIVE share the word with the interrupt counts but must
    // not count as interrupt context. The last row checks that the test reaches the highest bit of
    // the hard-interrupt count.
    struct Case {
        int preempt_count;
        OSAL_Int32 in_interrupt;
    } cases[] = {
        {0, 0},
        {PREEMPT_MASK, 0},
        {PREEMPT_ACTIVE, 0},
        {PREEMPT_ACTIVE | PREEMPT_MASK, 0},
        {SOFTIRQ_OFFSET, 1},
        {SOFTIRQ_MASK, 1},
        {HARDIRQ_OFFSET, 1},
        {1 << 27, 1},  // the top of the hard-interrupt count
    };
    for (const Case &c : cases) {
        current->thread_info.preempt_count = c.preempt_count;
        EXPECT_EQ(OSAL_archIntContext(), c.in_interrupt) << std::hex << c.preempt_count;
    }
    // The last case leaves a hard-interrupt count behind; without the reset the task would go on
    // looking as if it were in a handler.
    current->thread_info.preempt_count = 0;
}

TEST_F(IrqTest, IntContextIsZeroInProcessContext)
{
    EXPECT_EQ(OSAL_archIntContext(), 0);
    // The lock sets IXMT and leaves the interrupt counts as they are, so holding it is not
    // interrupt context.
    OSAL_Uint32 key = OSAL_archIrqLock();
    EXPECT_EQ(OSAL_archIntContext(), 0) << "with the lock held";
    OSAL_archIrqUnlock(key);
    preempt_disable();
    EXPECT_EQ(OSAL_archIntContext(), 0) << "with preemption disabled";
    preempt_enable();
}

TEST_F(IrqTest, IntContextIsOneInAnInterruptHandler)
{
    // -1 is neither answer, so it shows a handler that did not run. Nothing is locked here, and
    // the handler has run by the time raise_interrupt returns.
    OSAL_Int32 in_handler = -1;
    hostk::raise_interrupt(current, [&] { in_handler = OSAL_archIntContext(); });
    EXPECT_EQ(in_handler, 1);
    EXPECT_EQ(OSAL_archIntContext(), 0) << "the count came back down";
}

namespace {

// Both start at -1, meaning not run yet, so that a wrong 0 ends the wait below and is then
// reported as a wrong value. They are atomic because the callbacks need not run on the test's
// thread.
std::atomic<OSAL_Int32> in_timer{-1}, in_tasklet{-1};

void record_timer(unsigned long) { in_timer = OSAL_archIntContext(); }
void record_tasklet(unsigned long) { in_tasklet = OSAL_archIntContext(); }

}  // namespace

TEST_F(IrqTest, IntContextIsOneInTimersAndTasklets)
{
    timer_list timer;
    setup_timer(&timer, record_timer, 0);
    // Already due when added, so the timer runs without a delay of its own.
    timer.expires = jiffies;
    add_timer(&timer);
    tasklet_struct tasklet;
    tasklet_init(&tasklet, record_tasklet, 0);
    tasklet_schedule(&tasklet);
    ASSERT_TRUE(eventually([] { return in_timer >= 0 && in_tasklet >= 0; }));
    EXPECT_EQ(in_timer, 1);
    EXPECT_EQ(in_tasklet, 1);
}

TEST_F(IrqTest, IntContextIsOneWithBottomHalvesDisabled)
{
    // This raises the softirq count in plain process context, and the test cannot tell that from a
    // running softirq: it answers 1 until the count is back down.
    local_bh_disable();
    EXPECT_EQ(OSAL_archIntContext(), 1);
    local_bh_enable();
    EXPECT_EQ(OSAL_archIntContext(), 0);
}
