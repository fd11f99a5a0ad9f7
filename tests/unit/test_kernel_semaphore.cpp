// The kernel semaphore where wake-ups race with signals and late wake-ups.
#include <atomic>
#include <thread>
#include <vector>

#include "arch/mips/abi.hpp"
#include "kernel_fixture.hpp"
#include "kernel/task.hpp"

#include "asm/semaphore.h"
#include "linux/sched.h"

using KernelSemaphoreTest = KernelTest;

namespace {

template <typename Body> std::thread process_thread(Body body)
{
    return std::thread([body] {
        hostk::UserProcess self("worker");
        body(self.task());
    });
}

// The first half of up(): the unit goes into the count; the caller then
// owes the __up() that the count asks for.
bool put_unit(semaphore *sem) { return atomic_inc_return(&sem->count) <= 0; }

void wait_for_sleeper(semaphore *sem)
{
    while (atomic_read(&sem->count) >= 0)
        std::this_thread::yield();
}

}  // namespace

// An up() delayed between its count and its wake-up while its sleeper is
// interrupted: the unit must reach exactly one taker, and the count must
// stay right for later units.
TEST_F(KernelSemaphoreTest, LateWakeUpAfterInterruptedSleeperGivesTheUnitOnce)
{
    semaphore sem;
    sema_init(&sem, 0);
    std::atomic<task_struct *> first{nullptr};
    std::atomic<int> first_result{1};
    std::thread interrupted = process_thread([&](task_struct *self) {
        get_task_struct(self);  // signalled from here, maybe after its end
        first = self;
        first_result = down_interruptible(&sem);
    });
    while (!first)
        std::this_thread::yield();
    wait_for_sleeper(&sem);
    EXPECT_TRUE(put_unit(&sem)) << "the count shows the sleeper";
    force_sig(SIGKILL, first);
    interrupted.join();
    put_task_struct(first);
    // The sleeper took the unit or left without it; either way one unit.
    int taken_by_first = first_result == 0;
    int taken_here = down_trylock(&sem) == 0;
    EXPECT_EQ(taken_by_first + taken_here, 1);

    std::atomic<int> second_result{1};
    std::thread second =
        process_thread([&](task_struct *) { second_result = down_interruptible(&sem); });
    wait_for_sleeper(&sem);
    __up(&sem);  // the late half of the same up()
    for (int i = 0; i < 20 && second_result == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(second_result, 1) << "a late wake-up handed out a unit that was gone";
    up(&sem);
    second.join();
    EXPECT_EQ(second_result, 0);
    EXPECT_EQ(down_trylock(&sem), 1) << "no unit is left over";
    up(&sem);
    EXPECT_EQ(down_trylock(&sem), 0) << "a later unit is not swallowed";
}

// Workers share two units while signals keep interrupting their waits:
// never more than two inside, and both units there at the end.
TEST_F(KernelSemaphoreTest, InterruptedWaitsNeitherLoseNorInventUnits)
{
    constexpr int kUnits = 2, kWorkers = 8, kRounds = 2000;
    semaphore sem;
    sema_init(&sem, kUnits);
    std::atomic<int> inside{0}, most_inside{0}, interrupted{0}, workers_done{0};
    std::vector<task_struct *> tasks(kWorkers, nullptr);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.push_back(process_thread([&, w](task_struct *self) {
            tasks[w] = self;
            get_task_struct(self);
            started.fetch_add(1);
            for (int i = 0; i < kRounds; ++i) {
                if (down_interruptible(&sem) != 0) {
                    interrupted.fetch_add(1);
                    hostk::host_part(self).pending.store(0);
                    continue;
                }
                int now = inside.fetch_add(1) + 1;
                int seen = most_inside.load();
                while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                inside.fetch_sub(1);
                up(&sem);
            }
            workers_done.fetch_add(1);
        }));
    }
    while (started < kWorkers)
        std::this_thread::yield();
    for (unsigned shot = 0; workers_done < kWorkers; ++shot) {
        force_sig(SIGKILL, tasks[shot % kWorkers]);
        std::this_thread::yield();
    }
    for (auto &t : threads)
        t.join();
    for (task_struct *task : tasks)
        put_task_struct(task);
    EXPECT_LE(most_inside, kUnits);
    EXPECT_EQ(atomic_read(&sem.count), kUnits);
    RecordProperty("interrupted", interrupted.load());
}

// A give under contention wakes the sleeper at the head to take the unit; a
// task that would otherwise sleep, here the giver at once, may take it
// first, and the woken sleeper then sleeps again until a later unit. Every
// unit reaches one task, and the sleeper keeps getting units.
TEST_F(KernelSemaphoreTest, WokenSleeperMayLoseItsUnitButIsNotStarved)
{
    constexpr int kSleeperUnits = 20;
    constexpr long kRoundLimit = 200000;
    semaphore sem;
    sema_init(&sem, 0);
    std::atomic<int> sleeper_units{0};
    std::atomic<long> rounds{0};
    std::atomic<task_struct *> sleeper_task{nullptr};
    // Gives each unit back to the giver and waits for the giver's next round
    // before it tries again, so that it never takes a unit first itself.
    std::thread sleeper = process_thread([&](task_struct *self) {
        get_task_struct(self);
        sleeper_task = self;
        while (down_interruptible(&sem) == 0) {
            sleeper_units.fetch_add(1);
            long round = rounds.load();
            up(&sem);
            while (rounds.load() == round)
                std::this_thread::yield();
        }
    });
    long taken_first = 0;
    while (sleeper_units < kSleeperUnits && rounds < kRoundLimit) {
        wait_for_sleeper(&sem);
        int before = sleeper_units.load();
        up(&sem);
        down(&sem);  // at once, or once the sleeper has given the unit back
        taken_first += sleeper_units.load() == before;
        rounds.fetch_add(1);
    }
    while (!sleeper_task)
        std::this_thread::yield();
    force_sig(SIGKILL, sleeper_task);
    rounds.fetch_add(1);
    sleeper.join();
    put_task_struct(sleeper_task);
    EXPECT_GE(sleeper_units, kSleeperUnits) << "in " << rounds << " rounds";
    RecordProperty("rounds", static_cast<int>(rounds));
    RecordProperty("taken_first", static_cast<int>(taken_first));
    EXPECT_EQ(down_trylock(&sem), 1) << "the giver holds the one unit";
    up(&sem);
    EXPECT_EQ(down_trylock(&sem), 0);
}

// A signal ends the wait of the sleeper at the head while another sleeps
// behind it: that one comes to the head and takes the next unit.
TEST_F(KernelSemaphoreTest, InterruptedHeadPassesTheWaitToTheSleeperBehind)
{
    semaphore sem;
    sema_init(&sem, 0);
    std::atomic<task_struct *> head{nullptr}, behind{nullptr};
    std::atomic<int> head_result{1}, behind_result{1};
    std::thread first = process_thread([&](task_struct *self) {
        get_task_struct(self);
        head = self;
        head_result = down_interruptible(&sem);
    });
    wait_for_sleeper(&sem);
    std::thread second = process_thread([&](task_struct *self) {
        get_task_struct(self);
        behind = self;
        behind_result = down_interruptible(&sem);
    });
    ASSERT_TRUE(eventually([&] {
        task_struct *task = behind.load();
        return task && __atomic_load_n(&task->state, __ATOMIC_SEQ_CST) == TASK_INTERRUPTIBLE;
    }));
    force_sig(SIGKILL, head);
    first.join();
    EXPECT_EQ(head_result, -target::kEINTR);
    EXPECT_LT(atomic_read(&sem.count), 0) << "the sleeper behind shows in the count";
    up(&sem);
    bool woken = eventually([&] { return behind_result != 1; });
    if (!woken)
        force_sig(SIGKILL, behind);
    second.join();
    EXPECT_TRUE(woken) << "the unit did not reach the sleeper behind";
    EXPECT_EQ(behind_result, 0);
    EXPECT_EQ(down_trylock(&sem), 1) << "no unit is left over";
    put_task_struct(head);
    put_task_struct(behind);
}
