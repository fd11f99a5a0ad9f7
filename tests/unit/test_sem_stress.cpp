// Semaphores under load: many tasks on real threads at once. The amount of
// work scales with OSAL_STRESS_SCALE (default 1; e.g. 0.2 for slow runs under
// an emulator or a race checker).
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kernel_fixture.hpp"
#include "sem_support.hpp"

using SemStressTest = KernelTest;

namespace {

int scaled(int base)
{
    const char *text = std::getenv("OSAL_STRESS_SCALE");
    double scale = text ? std::strtod(text, nullptr) : 1.0;
    int n = static_cast<int>(base * (scale > 0 ? scale : 1.0));
    return n > 0 ? n : 1;
}

// Waits (yielding, bounded generously) until value reaches target.
bool wait_until(const std::atomic<int> &value, int target)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (value.load() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Runs body(index, self, stop) on n tasks of their own threads. A body
// returns false when something went wrong, and returns soon once stop is
// set. After the first failure, or when the tasks are not done within a
// generous bound (a lost wake-up), stop is set and every task is signalled
// out of the sleep it may be stuck in, so that a fault fails the test
// instead of hanging it. True when every body succeeded in time.
template <typename Body> bool run_tasks(int n, Body body)
{
    std::atomic<bool> stop{false};
    std::atomic<int> started{0}, finished{0};
    std::vector<task_struct *> tasks(n, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.push_back(process_thread([&, i](task_struct *self) {
            get_task_struct(self);
            tasks[i] = self;
            started.fetch_add(1);
            if (!body(i, self, stop))
                stop = true;
            finished.fetch_add(1);
        }));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (started < n || (finished < n && !stop)) {
        if (std::chrono::steady_clock::now() > deadline && started == n)
            stop = true;
        std::this_thread::yield();
    }
    bool failed = stop;
    if (failed) {
        for (task_struct *task : tasks)
            force_sig(SIGKILL, task);
    }
    for (auto &t : threads)
        t.join();
    for (task_struct *task : tasks)
        put_task_struct(task);
    return !failed;
}

// An OSAL_NO_WAIT acquire retried (yielding) until it succeeds or stop.
bool acquire_polling(OSAL_SemId id, const std::atomic<bool> &stop)
{
    while (OSAL_semAcquire(id, OSAL_NO_WAIT) != OSAL_SUCCESS) {
        if (stop)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// Every pass takes the mutex three levels deep (the first level with either
// waiting mode) and updates two plain counters that must move together.
TEST_F(SemStressTest, RecursiveMutexKeepsItsInvariantAcross16Tasks)
{
    constexpr int kTasks = 16;
    const int passes = scaled(2000);
    OSAL_SemId mutex = OSAL_semMutexCreate();
    ASSERT_NE(mutex, nullptr);
    long first = 0, second = 0;  // guarded by the mutex alone
    std::atomic<int> inside{0}, not_owner{0}, crowded{0}, torn{0};
    bool done = run_tasks(kTasks, [&](int index, task_struct *self, const std::atomic<bool> &stop) {
        for (int pass = 0; pass < passes && !stop; ++pass) {
            bool polling = (pass + index) % 4 == 0;
            if (polling ? !acquire_polling(mutex, stop)
                        : OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER) != OSAL_SUCCESS)
                return false;
            if (OSAL_semAcquire(mutex, OSAL_NO_WAIT) != OSAL_SUCCESS ||
                OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER) != OSAL_SUCCESS)
                return false;
            if (owner_of(mutex) != self || mutex->depth != 2)
                not_owner.fetch_add(1);
            if (inside.fetch_add(1) != 0)
                crowded.fetch_add(1);
            ++first;
            if (pass % 8 == 0)
                std::this_thread::yield();
            ++second;
            if (first != second)
                torn.fetch_add(1);
            inside.fetch_sub(1);
            for (int level = 0; level < 3; ++level) {
                if (OSAL_semGive(mutex) != OSAL_SUCCESS)
                    return false;
            }
        }
        return true;
    });
    ASSERT_TRUE(done) << "an acquire or give failed, or the tasks hung";
    EXPECT_EQ(not_owner, 0);
    EXPECT_EQ(crowded, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(first, long{kTasks} * passes);
    EXPECT_EQ(second, first);
    EXPECT_EQ(owner_of(mutex), nullptr);
    EXPECT_EQ(mutex->depth, -1);
    EXPECT_EQ(count_of(mutex), 1);
    OSAL_semDelete(mutex);
}

// Producers give, consumers take (mostly waiting, some without): no take
// ever outruns the gives, every unit given is taken, and what is left is
// exactly the initial count.
TEST_F(SemStressTest, CountingSemaphoreNeitherLosesNorInventsUnits)
{
    constexpr int kProducers = 4, kConsumers = 4, kInitial = 3;
    const int units = scaled(20000);
    OSAL_SemId id = OSAL_semCountCreate(kInitial);
    ASSERT_NE(id, nullptr);
    std::atomic<long> given{0}, taken{0};
    std::atomic<int> invented{0};
    bool done = run_tasks(kProducers + kConsumers, [&](int index, task_struct *,
                                                      const std::atomic<bool> &stop) {
        for (int i = 0; i < units && !stop; ++i) {
            if (index < kProducers) {
                given.fetch_add(1);
                if (OSAL_semGive(id) != OSAL_SUCCESS)
                    return false;
                continue;
            }
            if (i % 3 == 0 ? !acquire_polling(id, stop)
                           : OSAL_semAcquire(id, OSAL_WAIT_FOREVER) != OSAL_SUCCESS)
                return false;
            if (taken.fetch_add(1) + 1 > given.load() + kInitial)
                invented.fetch_add(1);
        }
        return true;
    });
    ASSERT_TRUE(done) << "an acquire or give failed, or the tasks hung";
    EXPECT_EQ(invented, 0);
    EXPECT_EQ(taken, long{kConsumers} * units);
    EXPECT_EQ(count_of(id), kInitial);
    for (int i = 0; i < kInitial; ++i)
        EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_SUCCESS) << i;
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_FAIL);
    OSAL_semDelete(id);
}

// Many tasks give one taken binary semaphore at the same moment. With
// nobody waiting exactly one give succeeds. With a task asleep on it the
// first give hands that task the unit, so exactly one more succeeds. Either
// way the count ends at 1, never above. The run stops at the first round
// that goes wrong.
TEST_F(SemStressTest, RacingBinaryGivesNeverPushTheCountAboveOne)
{
    constexpr int kGivers = 8;
    const int rounds = scaled(1000) + 1;  // at least one round with a sleeper
    OSAL_SemId id = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    ASSERT_NE(id, nullptr);
    std::barrier sync(kGivers + 1);
    std::atomic<int> successes{0}, sleeper_rounds{0}, woken{0};
    std::atomic<bool> stop{false};
    std::atomic<task_struct *> sleeper_task{nullptr};
    std::thread sleeper = process_thread([&](task_struct *self) {
        get_task_struct(self);
        sleeper_task = self;
        for (int served = 0;; ++served) {
            if (!wait_until(sleeper_rounds, served + 1) || stop)
                return;
            if (OSAL_semAcquire(id, OSAL_WAIT_FOREVER) == OSAL_SUCCESS)
                woken.fetch_add(1);
        }
    });
    while (!sleeper_task)
        std::this_thread::yield();
    std::vector<std::thread> givers;
    for (int g = 0; g < kGivers; ++g) {
        givers.push_back(process_thread([&](task_struct *) {
            for (;;) {
                sync.arrive_and_wait();
                if (stop)
                    return;
                if (OSAL_semGive(id) == OSAL_SUCCESS)
                    successes.fetch_add(1);
                sync.arrive_and_wait();
            }
        }));
    }
    int round = 0;
    std::string wrong;
    for (; round < rounds && wrong.empty(); ++round) {
        bool with_sleeper = round % 2 == 1;
        successes = 0;
        if (with_sleeper) {
            sleeper_rounds.fetch_add(1);
            if (!wait_for_sleeper(id)) {
                wrong = "the sleeper did not sleep";
                break;
            }
        }
        sync.arrive_and_wait();  // all givers go
        sync.arrive_and_wait();  // all givers are done
        if (with_sleeper && !wait_until(woken, sleeper_rounds))
            wrong = "the sleeper was not woken";
        else if (successes != (with_sleeper ? 2 : 1))
            wrong = std::to_string(successes) + " gives succeeded";
        else if (count_of(id) != 1)
            wrong = "count " + std::to_string(count_of(id));
        else if (OSAL_semAcquire(id, OSAL_NO_WAIT) != OSAL_SUCCESS)
            wrong = "the semaphore was not available";
    }
    // The givers wait at the barrier; the sleeper ends at its next look or,
    // should it sleep on, by a signal.
    stop = true;
    sync.arrive_and_wait();
    sleeper_rounds.fetch_add(1);
    force_sig(SIGKILL, sleeper_task);
    for (auto &t : givers)
        t.join();
    sleeper.join();
    put_task_struct(sleeper_task);
    EXPECT_EQ(wrong, "") << "in round " << round;
    OSAL_semDelete(id);
}
