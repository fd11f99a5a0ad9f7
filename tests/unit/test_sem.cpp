// Semaphore objects: creation, deletion, and acquire and give of the three
// kinds, on the calling task and on tasks of real threads.
#include <atomic>
#include <cstdint>
#include <thread>

#include "kernel_fixture.hpp"
#include "sem_support.hpp"

using SemTest = KernelTest;

namespace {

// Stands for a timeout that is neither OSAL_NO_WAIT nor OSAL_WAIT_FOREVER. Acquire answers it with
// OSAL_FAIL, except when the caller already owns the mutex.
constexpr OSAL_Uint32 kTimed100 = 100;

}  // namespace

// ----- creation and deletion ---------------------------------------------

TEST_F(SemTest, CreatesSetKindCountAndDepth)
{
    // The initializers create all five semaphores before the loop starts, and each pass of the
    // loop then checks and deletes its own.
    struct Case {
        const char *what;
        OSAL_SemId id;
        OSAL_Uint32 type;
        int count;
        // For a mutex, depth counts the acquires beyond the first: -1 when free, 0 when held once,
        // 2 after three acquires. The binary and counting kinds start at 0.
        OSAL_Int32 depth;
    } cases[] = {
        {"binary available", OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE), OSAL_SEM_BINARY, 1, 0},
        {"binary taken", OSAL_semBinaryCreate(OSAL_SEM_TAKEN), OSAL_SEM_BINARY, 0, 0},
        {"counting 0", OSAL_semCountCreate(0), OSAL_SEM_COUNT, 0, 0},
        {"counting 5", OSAL_semCountCreate(5), OSAL_SEM_COUNT, 5, 0},
        {"mutex", OSAL_semMutexCreate(), OSAL_SEM_MUTEX, 1, -1},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.id, nullptr) << c.what;
        EXPECT_EQ(c.id->type, c.type) << c.what;
        EXPECT_EQ(count_of(c.id), c.count) << c.what;
        EXPECT_EQ(c.id->depth, c.depth) << c.what;
        EXPECT_EQ(c.id->owner, nullptr) << c.what;
        EXPECT_EQ(OSAL_semDelete(c.id), OSAL_SUCCESS) << c.what;
    }
    EXPECT_EQ(kernel_log(), "");
}

TEST_F(SemTest, BinaryCreateRefusesOtherStatesWithOneLogLineAndNoBlock)
{
    // The two refused states are the first value above the valid pair and, through the cast of -1,
    // the largest unsigned one.
    for (OSAL_Uint32 state : {OSAL_Uint32{2}, static_cast<OSAL_Uint32>(-1)}) {
        // Log and block count are taken afresh in each pass, so the second state is not judged by
        // the line the first one logged.
        hostk::clear_log();
        long blocks = hostk::kmalloc_live_blocks();
        EXPECT_EQ(OSAL_semBinaryCreate(state), nullptr) << state;
        EXPECT_EQ(kernel_log(), "osal_sem:90\n\n") << state;
        EXPECT_EQ(hostk::kmalloc_live_blocks(), blocks) << state;
    }
}

TEST_F(SemTest, CountCreateRefusesNegativeCountSilently)
{
    // The empty log sets this apart from binary creation, which writes a line for a state it
    // refuses.
    EXPECT_EQ(OSAL_semCountCreate(-1), nullptr);
    EXPECT_EQ(kernel_log(), "");
}

TEST_F(SemTest, CreatesReturnNullWhenTheHeapFails)
{
    // The failure stays in force until it is switched off, so it covers all three creations.
    // Switching it off again lets later allocations succeed.
    hostk::kmalloc_fail_all(true);
    EXPECT_EQ(OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE), nullptr);
    EXPECT_EQ(OSAL_semCountCreate(1), nullptr);
    EXPECT_EQ(OSAL_semMutexCreate(), nullptr);
    hostk::kmalloc_fail_all(false);
    EXPECT_EQ(kernel_log(), "");
}

TEST_F(SemTest, DeleteOfNullFailsWithLogLine)
{
    EXPECT_EQ(OSAL_semDelete(nullptr), OSAL_FAIL);
    EXPECT_EQ(kernel_log(), "osal_sem:167\n\n");
}

TEST_F(SemTest, DeleteFreesWhateverTheState)
{
    OSAL_SemId held = OSAL_semMutexCreate();
    // Two acquires by the same task leave the mutex owned, with depth 1 and count 0, the state
    // that delete has to accept below.
    ASSERT_EQ(OSAL_semAcquire(held, OSAL_NO_WAIT), OSAL_SUCCESS);
    ASSERT_EQ(OSAL_semAcquire(held, OSAL_NO_WAIT), OSAL_SUCCESS);
    OSAL_SemId taken = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    OSAL_SemId units = OSAL_semCountCreate(3);
    // Delete asks for no gives first: the mutex is still held twice, the binary semaphore is empty
    // and the counting one has three units left.
    for (OSAL_SemId id : {held, taken, units})
        EXPECT_EQ(OSAL_semDelete(id), OSAL_SUCCESS);
    EXPECT_EQ(kernel_log(), "");
}

// ----- refused handles and timeouts -------------------------------------

TEST_F(SemTest, NullHandleIsRefused)
{
    EXPECT_EQ(OSAL_semAcquire(nullptr, OSAL_NO_WAIT), OSAL_FAIL);
    // The endless wait is tried as well because a refusal has to come back at once; an acquire
    // that slept here would hang the test.
    EXPECT_EQ(OSAL_semAcquire(nullptr, OSAL_WAIT_FOREVER), OSAL_FAIL);
    EXPECT_EQ(OSAL_semGive(nullptr), OSAL_FAIL);
    EXPECT_EQ(kernel_log(), "") << "neither function logs";
}

// A zero-filled record is of no kind: refused by both (an endless acquire
// does not sleep on it). So is any kind beyond the three, even with a unit.
TEST_F(SemTest, RecordOfNoKnownKindIsRefused)
{
    // The record is built by hand because the create functions produce only the three known kinds.
    auto *rec = static_cast<OSAL_SemObj *>(OSAL_memCalloc(1, sizeof(OSAL_SemObj), 0));
    ASSERT_NE(rec, nullptr);
    OSAL_SemId id = rec;
    for (OSAL_Uint32 type : {OSAL_Uint32{OSAL_SEM_NONE}, OSAL_Uint32{4}}) {
        // The order of the types matters. OSAL_SEM_NONE runs while the record is still
        // zero-filled, with count 0; type 4 then gets one unit, so its refusal cannot come from an
        // empty count.
        int units = type == OSAL_SEM_NONE ? 0 : 1;
        if (units)
            sema_init(kernel_sem(rec), units);
        rec->type = type;
        EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_FAIL) << type;
        EXPECT_EQ(OSAL_semAcquire(id, OSAL_WAIT_FOREVER), OSAL_FAIL) << type;
        EXPECT_EQ(OSAL_semGive(id), OSAL_FAIL) << type;
        // An unchanged count shows that the refused acquires took nothing and the refused give
        // added nothing.
        EXPECT_EQ(count_of(id), units) << type;
    }
    EXPECT_EQ(OSAL_memFree(rec, 0), OSAL_SUCCESS);
}

TEST_F(SemTest, OtherTimeoutIsRefusedAndChangesNothing)
{
    // Each of the three starts with one unit, so an acquire that fails below fails because of its
    // timeout and not for want of a unit.
    OSAL_SemId binary = OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE);
    OSAL_SemId counting = OSAL_semCountCreate(1);
    OSAL_SemId mutex = OSAL_semMutexCreate();
    for (OSAL_SemId id : {binary, counting, mutex}) {
        EXPECT_EQ(OSAL_semAcquire(id, kTimed100), OSAL_FAIL);
        EXPECT_EQ(count_of(id), 1);
    }
    // A refused acquire must leave the mutex fully free: no owner and depth still -1.
    EXPECT_EQ(owner_of(mutex), nullptr);
    EXPECT_EQ(mutex->depth, -1);
    for (OSAL_SemId id : {binary, counting, mutex})
        OSAL_semDelete(id);
}

TEST_F(SemTest, OwnerNestsWhateverTheTimeout)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    ASSERT_EQ(OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER), OSAL_SUCCESS);
    // The same timeout is refused on a mutex the caller does not own. Here the caller is the
    // owner, so the acquire only raises depth from 0 to 1 and has nothing to wait for.
    EXPECT_EQ(OSAL_semAcquire(mutex, kTimed100), OSAL_SUCCESS);
    EXPECT_EQ(mutex->depth, 1);
    EXPECT_EQ(count_of(mutex), 0) << "a nested acquire takes no unit";
    OSAL_semDelete(mutex);
}

// ----- binary and counting sequences ----------------------------------

TEST_F(SemTest, BinaryCreatedTakenWaitsForAGive)
{
    // The count goes 0, then 1 after the give, then 0 after the first successful acquire, which is
    // why the last acquire fails.
    OSAL_SemId id = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_FAIL);
    EXPECT_EQ(OSAL_semGive(id), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_FAIL);
    OSAL_semDelete(id);
}

TEST_F(SemTest, BinaryGiveOnAvailableFailsAndKeepsOneUnit)
{
    OSAL_SemId id = OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE);
    // A binary semaphore holds at most one unit. The give on count 1 fails and leaves it at 1;
    // after an acquire one give succeeds (0 to 1) and the next fails again.
    EXPECT_EQ(OSAL_semGive(id), OSAL_FAIL);
    EXPECT_EQ(count_of(id), 1);
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_semGive(id), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_semGive(id), OSAL_FAIL);
    EXPECT_EQ(count_of(id), 1);
    OSAL_semDelete(id);
}

TEST_F(SemTest, CountingGivesAllowAsManyAcquires)
{
    OSAL_SemId id = OSAL_semCountCreate(0);
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_FAIL);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OSAL_semGive(id), OSAL_SUCCESS);
    // Passes 0 and 2 use the endless wait and pass 1 does not wait. With three units given, none
    // of them has to sleep.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OSAL_semAcquire(id, i % 2 ? OSAL_NO_WAIT : OSAL_WAIT_FOREVER), OSAL_SUCCESS) << i;
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_FAIL);
    EXPECT_EQ(count_of(id), 0);
    OSAL_semDelete(id);
}

// A give on a taken binary semaphore with a sleeper hands the unit over at
// once: the semaphore is taken again, so the next give succeeds too.
TEST_F(SemTest, BinaryGiveHandsTheUnitToASleeper)
{
    OSAL_SemId id = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    OSAL_Status waited = OSAL_FAIL;
    std::thread waiter =
        process_thread([&](task_struct *) { waited = OSAL_semAcquire(id, OSAL_WAIT_FOREVER); });
    // The gives must not start before the waiter sleeps. Otherwise the first give could just raise
    // the count to 1, and the second would fail.
    ASSERT_TRUE(wait_for_sleeper(id));
    EXPECT_EQ(OSAL_semGive(id), OSAL_SUCCESS);
    // The first give went to the sleeper and left the count at 0, so this one raises it to 1 and
    // the third finds the semaphore available and fails.
    EXPECT_EQ(OSAL_semGive(id), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_semGive(id), OSAL_FAIL);
    // waited is a plain variable written by the other thread, so it is read only after the join.
    waiter.join();
    EXPECT_EQ(waited, OSAL_SUCCESS);
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_FAIL);
    OSAL_semDelete(id);
}

// ----- mutex sequences ---------------------------------------------------

TEST_F(SemTest, MutexNeedsOneGivePerAcquire)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    // The first acquire takes the unit and sets depth to 0; the next two only raise it to 1 and 2.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(OSAL_semAcquire(mutex, OSAL_NO_WAIT), OSAL_SUCCESS) << i;
    EXPECT_EQ(owner_of(mutex), current);
    EXPECT_EQ(mutex->depth, 2);
    // These two gives lower depth from 2 to 1 and from 1 to 0 without releasing the mutex; the
    // third one clears the owner and returns the unit.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(OSAL_semGive(mutex), OSAL_SUCCESS) << i;
        EXPECT_EQ(owner_of(mutex), current) << "still held after give " << i;
    }
    EXPECT_EQ(OSAL_semGive(mutex), OSAL_SUCCESS);
    EXPECT_EQ(owner_of(mutex), nullptr);
    EXPECT_EQ(mutex->depth, -1);
    EXPECT_EQ(count_of(mutex), 1);
    // A give without an owner must change nothing, or the count would reach 2 and let two tasks in
    // at once.
    EXPECT_EQ(OSAL_semGive(mutex), OSAL_FAIL) << "a free mutex cannot be given";
    EXPECT_EQ(count_of(mutex), 1);
    EXPECT_EQ(mutex->depth, -1);
    OSAL_semDelete(mutex);
}

// Another task may neither take a held mutex without waiting nor give it.
TEST_F(SemTest, HeldMutexRefusesOtherTasks)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    ASSERT_EQ(OSAL_semAcquire(mutex, OSAL_NO_WAIT), OSAL_SUCCESS);
    ASSERT_EQ(OSAL_semAcquire(mutex, OSAL_NO_WAIT), OSAL_SUCCESS);
    // The results start as OSAL_SUCCESS, the opposite of what is expected, so a body that did not
    // run could not pass for three refusals.
    OSAL_Status no_wait = OSAL_SUCCESS, timed = OSAL_SUCCESS, give = OSAL_SUCCESS;
    process_thread([&](task_struct *) {
        no_wait = OSAL_semAcquire(mutex, OSAL_NO_WAIT);
        timed = OSAL_semAcquire(mutex, kTimed100);
        give = OSAL_semGive(mutex);
    }).join();
    EXPECT_EQ(no_wait, OSAL_FAIL);
    EXPECT_EQ(timed, OSAL_FAIL);
    EXPECT_EQ(give, OSAL_FAIL);
    EXPECT_EQ(owner_of(mutex), current);
    // Depth is still 1 from the owner's two acquires, so the other task's refused give did not
    // count as one of the owner's.
    EXPECT_EQ(mutex->depth, 1);
    EXPECT_EQ(count_of(mutex), 0);
    OSAL_semDelete(mutex);
}

// The no-wait refusal of a held mutex looks at owner only: the count is not
// tried (here it holds a unit that the refusal must leave alone).
TEST_F(SemTest, NoWaitRefusalOfHeldMutexDoesNotTryTheCount)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    // Owner and depth are set by hand to make a state that acquire does not leave behind: owned,
    // yet with its unit still in the count. An attempt on the count would show as 0 below.
    mutex->owner = current;
    mutex->depth = 0;
    OSAL_Status result = OSAL_SUCCESS;
    process_thread([&](task_struct *) { result = OSAL_semAcquire(mutex, OSAL_NO_WAIT); }).join();
    EXPECT_EQ(result, OSAL_FAIL);
    EXPECT_EQ(count_of(mutex), 1);
    OSAL_semDelete(mutex);
}

TEST_F(SemTest, WaiterOwnsMutexOnlyAfterTheLastGive)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    ASSERT_EQ(OSAL_semAcquire(mutex, OSAL_NO_WAIT), OSAL_SUCCESS);
    ASSERT_EQ(OSAL_semAcquire(mutex, OSAL_NO_WAIT), OSAL_SUCCESS);
    // acquired is atomic because it is read while the waiter still runs. The other results are
    // plain and are read only after the join.
    std::atomic<bool> acquired{false};
    task_struct *seen_owner = nullptr, *waiter_task = nullptr;
    // The start value -2 is neither the depth of a free mutex (-1) nor that of a held one, so it
    // cannot be mistaken for a reading.
    OSAL_Int32 seen_depth = -2;
    std::thread waiter = process_thread([&](task_struct *self) {
        waiter_task = self;
        if (OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER) != OSAL_SUCCESS)
            return;
        // Owner and depth are read while the waiter holds the mutex; after its give they would be
        // null and -1 again.
        seen_owner = owner_of(mutex);
        seen_depth = mutex->depth;
        acquired = true;
        OSAL_semGive(mutex);
    });
    ASSERT_TRUE(wait_for_sleeper(mutex));
    EXPECT_EQ(OSAL_semGive(mutex), OSAL_SUCCESS);
    // This lowered depth from 1 to 0 only. The pause gives a wrongly woken waiter time to get in;
    // a correct run passes however long it takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired) << "the waiter got in while the owner still held the mutex";
    EXPECT_EQ(owner_of(mutex), current);
    EXPECT_EQ(OSAL_semGive(mutex), OSAL_SUCCESS);
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(seen_owner, waiter_task);
    EXPECT_EQ(seen_depth, 0);
    EXPECT_EQ(owner_of(mutex), nullptr) << "the waiter gave it back";
    EXPECT_EQ(count_of(mutex), 1);
    OSAL_semDelete(mutex);
}

// ----- interrupted waits ---------------------------------------------------

// A task sleeping in an endless acquire is deleted the way task deletion
// does it (SIGKILL forced on it, then woken): the acquire fails and takes
// nothing. With the signal still pending, a unit that is there is taken at
// once, and a wait that would have to sleep fails at once.
TEST_F(SemTest, InterruptedWaitFailsAndPendingSignalOnlyEndsWaits)
{
    struct Case {
        const char *what;
        // A function pointer rather than a ready handle, so that each semaphore is created inside
        // the pass that uses it.
        OSAL_SemId (*create)();
    } cases[] = {
        {"binary", [] { return OSAL_semBinaryCreate(OSAL_SEM_TAKEN); }},
        {"counting", [] { return OSAL_semCountCreate(0); }},
        {"mutex", [] { return OSAL_semMutexCreate(); }},
    };
    for (const Case &c : cases) {
        OSAL_SemId id = c.create();
        bool mutex = id->type == OSAL_SEM_MUTEX;
        if (mutex) {
            // The calling task takes the mutex first, so that the waiter has to sleep on it just
            // as it does on the two kinds created empty.
            ASSERT_EQ(OSAL_semAcquire(id, OSAL_NO_WAIT), OSAL_SUCCESS) << c.what;
        }
        OSAL_SemId available = OSAL_semCountCreate(1);
        OSAL_SemId empty = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
        // The handle to the waiter's task passes between running threads, hence the atomic. It is
        // stored before the first acquire, so it is set once the waiter is seen asleep.
        std::atomic<task_struct *> sleeper{nullptr};
        OSAL_Status interrupted = OSAL_SUCCESS, again = OSAL_SUCCESS, with_unit = OSAL_FAIL,
                    without_unit = OSAL_SUCCESS;
        std::thread waiter = process_thread([&](task_struct *self) {
            get_task_struct(self);  // signalled from here, maybe after its end
            sleeper = self;
            interrupted = OSAL_semAcquire(id, OSAL_WAIT_FOREVER);
            again = OSAL_semAcquire(id, OSAL_WAIT_FOREVER);
            with_unit = OSAL_semAcquire(available, OSAL_WAIT_FOREVER);
            without_unit = OSAL_semAcquire(empty, OSAL_WAIT_FOREVER);
        });
        ASSERT_TRUE(wait_for_sleeper(id)) << c.what;
        // The signal has to be pending before the wake-up, because the woken task decides by it
        // whether to give up or go on sleeping.
        force_sig(SIGKILL, sleeper);
        wake_up_process(sleeper);
        waiter.join();
        // Gives back the reference the waiter took on itself, and only after the last use of its
        // task here.
        put_task_struct(sleeper);
        EXPECT_EQ(interrupted, OSAL_FAIL) << c.what;
        EXPECT_EQ(again, OSAL_FAIL) << c.what << ": a wait that has to sleep fails at once";
        EXPECT_EQ(with_unit, OSAL_SUCCESS) << c.what;
        EXPECT_EQ(without_unit, OSAL_FAIL) << c.what;
        EXPECT_EQ(count_of(available), 0) << c.what;
        EXPECT_EQ(count_of(empty), 0) << c.what;
        if (mutex) {
            EXPECT_EQ(owner_of(id), current) << "the interrupted waiter did not become owner";
            EXPECT_EQ(id->depth, 0);
            EXPECT_EQ(OSAL_semGive(id), OSAL_SUCCESS);
        }
        // The calling task has given the mutex back by now, so its count is 1. The other two kinds
        // were empty from the start and stay at 0.
        EXPECT_EQ(count_of(id), mutex ? 1 : 0) << c.what << ": no unit taken or invented";
        for (OSAL_SemId s : {id, available, empty})
            OSAL_semDelete(s);
    }
}
