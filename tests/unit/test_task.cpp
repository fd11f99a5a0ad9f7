// Tasks: creation with its handshake, deletion, delays and niceness, on real
// kernel threads.
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "kernel_fixture.hpp"

#include "linux/jiffies.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"

#include <osal.h>

#include "osal_task.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr OSAL_Uint32 kLongDelayMs = 60000;

// What a task saw of itself, published once with ready.
struct Probe {
    std::atomic<bool> ready{false};
    std::atomic<int> pid{0};
    std::atomic<task_struct *> task{nullptr};
    std::atomic<OSAL_TaskId> self{nullptr};
    char comm[TASK_COMM_LEN] = {};
    char thread_name[TASK_COMM_LEN] = {};
    OSAL_Int32 result = 0;  // what the entry returns
    OSAL_Status first_delay = -1;
    OSAL_Status second_delay = -1;
    std::atomic<bool> returned_from_delete{false};
};

// Yields first, as the awaited step is usually a few microseconds away,
// then sleeps in steps of a millisecond for up to kWaitMs.
template <typename Condition> bool wait_until(Condition condition)
{
    for (int i = 0; i < 100 && !condition(); ++i)
        std::this_thread::yield();
    for (int i = 0; i < kWaitMs && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

void publish(Probe *probe)
{
    std::memcpy(probe->comm, current->comm, TASK_COMM_LEN);
    pthread_getname_np(pthread_self(), probe->thread_name, sizeof probe->thread_name);
    probe->pid = current->pid;
    probe->task = current;
    probe->ready = true;
}

OSAL_Int32 report(void *arg)
{
    Probe *probe = static_cast<Probe *>(arg);
    publish(probe);
    return probe->result;
}

// Sleeps until deleted, twice, so that both delays can be looked at.
OSAL_Int32 park(void *arg)
{
    Probe *probe = static_cast<Probe *>(arg);
    publish(probe);
    probe->first_delay = OSAL_taskDelay(kLongDelayMs);
    probe->second_delay = OSAL_taskDelay(kLongDelayMs);
    return 0;
}

OSAL_Int32 delete_self(void *arg)
{
    Probe *probe = static_cast<Probe *>(arg);
    publish(probe);
    wait_until([probe] { return probe->self.load() != nullptr; });
    OSAL_taskDelete(probe->self);
    probe->returned_from_delete = true;
    return 99;
}

// The exit status of the task that probe watches.
std::optional<int> wait_end(Probe &probe)
{
    if (!wait_until([&] { return probe.ready.load(); }))
        return std::nullopt;
    return hostk::wait_task_exit(probe.pid, kWaitMs);
}

// Frees the record of a task that ended by itself, which OSAL_taskDelete no
// longer can.
void release_ended(OSAL_TaskId task) { OSAL_memFree(task, 0); }

int count_of(const std::string &text, const std::string &part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

using TaskTest = KernelTest;

TEST_F(TaskTest, NamesAreCutAndShownLiterally)
{
    const std::string names[] = {std::string(127, 'a'), std::string(150, 'b') + std::string(50, 'c'), "",
                                 "50%s%d%n%%done"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Probe probe;
        OSAL_TaskId task = OSAL_taskCreate(name.c_str(), 10, 0, park, &probe);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(std::string(task->name), name.substr(0, 127));
        ASSERT_TRUE(wait_until([&] { return probe.ready.load(); }));
        EXPECT_EQ(std::string(probe.comm), name.substr(0, 15));
        EXPECT_EQ(std::string(probe.thread_name), name.substr(0, 15)) << "host thread name";
        EXPECT_EQ(OSAL_taskDelete(task), OSAL_SUCCESS);
        EXPECT_EQ(wait_end(probe), 0);
    }
}

TEST_F(TaskTest, StackSizeUpTo8192IsAccepted)
{
    const struct {
        OSAL_Uint32 size;
        bool accepted;
    } cases[] = {{0, true}, {8192, true}, {8193, false}, {0xFFFFFFFFu, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        Probe probe;
        OSAL_TaskId task = OSAL_taskCreate("stack", 10, c.size, report, &probe);
        EXPECT_EQ(task != nullptr, c.accepted);
        if (task) {
            EXPECT_EQ(wait_end(probe), 0);
            release_ended(task);
        }
    }
}

TEST_F(TaskTest, RefusalsStartNoThreadAndKeepNothing)
{
    std::size_t tasks = hostk::task_count();
    Probe probe;
    EXPECT_EQ(OSAL_taskCreate(nullptr, 10, 0, report, &probe), nullptr);
    EXPECT_EQ(OSAL_taskCreate("no entry", 10, 0, nullptr, &probe), nullptr);
    hostk::kmalloc_fail_nth(1);
    EXPECT_EQ(OSAL_taskCreate("no memory", 10, 0, report, &probe), nullptr);
    hostk::kernel_thread_fail_next();
    EXPECT_EQ(OSAL_taskCreate("no thread", 10, 0, report, &probe), nullptr);
    EXPECT_EQ(hostk::task_count(), tasks);
    EXPECT_FALSE(probe.ready);
}

TEST_F(TaskTest, RefusedPriorityIsLoggedOnceAndTheTaskRuns)
{
    Probe probe;
    probe.result = 42;
    OSAL_TaskId task = OSAL_taskCreate("prio0", 0, 0, report, &probe);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(wait_end(probe), 42);
    EXPECT_EQ(count_of(kernel_log(), "osal_task: 87: Warning! task priority set to 0, error code -1\n\n"), 1)
        << kernel_log();
    EXPECT_EQ(count_of(kernel_log(), "Warning"), 1);
    release_ended(task);
}

TEST_F(TaskTest, AcceptedPriorityIsListedWithTheCommandName)
{
    Probe probe;
    OSAL_TaskId task = OSAL_taskCreate("a_rather_long_task_name", 50, 0, park, &probe);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(wait_until([&] { return probe.ready.load(); }));
    EXPECT_EQ(probe.task.load()->policy, SCHED_FIFO);
    EXPECT_EQ(probe.task.load()->rt_priority, 50);
    std::string listing = hostk::ps_listing();
    EXPECT_NE(listing.find(" FIFO     50    0 a_rather_long_t\n"), std::string::npos) << listing;
    EXPECT_EQ(kernel_log().find("Warning"), std::string::npos);
    EXPECT_EQ(OSAL_taskDelete(task), OSAL_SUCCESS);
    EXPECT_EQ(wait_end(probe), 0);
}

TEST_F(TaskTest, ExitStatusIsTheEntryResultsLow8Bits)
{
    for (OSAL_Int32 result : {0, 7, 0x1234, -1}) {
        Probe probe;
        probe.result = result;
        OSAL_TaskId task = OSAL_taskCreate("status", 10, 0, report, &probe);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(wait_end(probe), result & 0xff);
        release_ended(task);
    }
}

TEST_F(TaskTest, DeleteAtOnceAfterCreateEndsTheTask)
{
    Probe probe;
    OSAL_TaskId task = OSAL_taskCreate("quick", 10, 0, park, &probe);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(OSAL_taskDelete(task), OSAL_SUCCESS);
    EXPECT_EQ(wait_end(probe), 0);
    EXPECT_EQ(probe.first_delay, OSAL_FAIL);
}

TEST_F(TaskTest, DeleteEndsADelayEarlyAndLaterDelaysFailAtOnce)
{
    Probe probe;
    OSAL_TaskId task = OSAL_taskCreate("sleeper", 10, 0, park, &probe);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(wait_until([&] { task_struct *task = probe.task.load();
        return task && __atomic_load_n(&task->state, __ATOMIC_SEQ_CST) == TASK_INTERRUPTIBLE; }));
    EXPECT_EQ(OSAL_taskDelete(task), OSAL_SUCCESS);
    // Both delays of a minute each are over well within the wait.
    EXPECT_EQ(wait_end(probe), 0);
    EXPECT_EQ(probe.first_delay, OSAL_FAIL);
    EXPECT_EQ(probe.second_delay, OSAL_FAIL);
}

TEST_F(TaskTest, SelfDeleteEndsTheThreadWithStatus0AndFreesTheRecord)
{
    Probe probe;
    OSAL_TaskId task = OSAL_taskCreate("suicide", 10, 0, delete_self, &probe);
    ASSERT_NE(task, nullptr);
    probe.self = task;
    EXPECT_EQ(wait_end(probe), 0);
    EXPECT_FALSE(probe.returned_from_delete);
    // The fixture finds no heap block left: the record was freed.
}

TEST_F(TaskTest, DeletingAnEndedTaskFails)
{
    Probe probe;
    OSAL_TaskId task = OSAL_taskCreate("ended", 10, 0, report, &probe);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(wait_end(probe), 0);
    long blocks = hostk::kmalloc_live_blocks();
    EXPECT_EQ(OSAL_taskDelete(task), OSAL_FAIL);
    EXPECT_EQ(OSAL_taskDelete(nullptr), OSAL_FAIL);
    EXPECT_EQ(hostk::kmalloc_live_blocks(), blocks) << "the record stays";
    release_ended(task);
}

// The kernel hands an ended task's pid and task_struct out again; a task
// that has both is still not the one the old record names.
TEST_F(TaskTest, DeleteLeavesALaterTaskWithTheSamePidAndAddressAlone)
{
    hostk::set_pid_max(16);
    Probe old_probe;
    OSAL_TaskId old_task = OSAL_taskCreate("old", 10, 0, report, &old_probe);
    ASSERT_NE(old_task, nullptr);
    ASSERT_EQ(wait_end(old_probe), 0);
    long task_structs = hostk::task_structs_live();

    // Cycle through the pids until a new task gets the old one's pid and
    // task_struct both.
    Probe probes[64];
    OSAL_TaskId reuser = nullptr;
    Probe *reuser_probe = nullptr;
    for (Probe &probe : probes) {
        // The last one gone is the next one handed out.
        ASSERT_TRUE(wait_until([&] { return hostk::task_structs_live() <= task_structs; }));
        OSAL_TaskId task = OSAL_taskCreate("new", 10, 0, park, &probe);
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(wait_until([&] { return probe.ready.load(); }));
        if (probe.pid == old_probe.pid && probe.task == old_probe.task) {
            reuser = task;
            reuser_probe = &probe;
            break;
        }
        ASSERT_EQ(OSAL_taskDelete(task), OSAL_SUCCESS);
        ASSERT_EQ(wait_end(probe), 0);
    }
    ASSERT_NE(reuser, nullptr) << "the pid and the task_struct never came back together";

    EXPECT_EQ(OSAL_taskDelete(old_task), OSAL_FAIL);
    rcu_read_lock();
    task_struct *found = find_task_by_pid_type(PIDTYPE_PID, old_probe.pid);
    ASSERT_EQ(found, old_probe.task.load());
    EXPECT_FALSE(signal_pending(found)) << "the later task was signalled";
    rcu_read_unlock();
    EXPECT_EQ(OSAL_taskDelete(reuser), OSAL_SUCCESS);
    EXPECT_EQ(wait_end(*reuser_probe), 0);
    release_ended(old_task);
}

// A task that ended by itself holds nothing of the kernel's: its task_struct
// goes with it, and only the record stays for its holder.
TEST_F(TaskTest, AnEndedTaskKeepsNoTaskStruct)
{
    long task_structs = hostk::task_structs_live();
    Probe probe;
    OSAL_TaskId task = OSAL_taskCreate("brief", 10, 0, report, &probe);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(wait_end(probe), 0);
    EXPECT_TRUE(wait_until([&] { return hostk::task_structs_live() == task_structs; }));
    release_ended(task);
}

TEST_F(TaskTest, DelayTicksAreTheCeilingOfTenMilliseconds)
{
    const struct {
        OSAL_Uint32 ms, ticks;
    } cases[] = {{1, 1},    {9, 1},      {10, 1},       {11, 2},           {15, 2},
                 {20, 2},   {21, 3},     {1000, 100},   {4294967294u, 429496730u}};
    for (const auto &c : cases)
        EXPECT_EQ(_OSAL_taskMsToTicks(c.ms), c.ticks) << c.ms << " ms";
}

TEST_F(TaskTest, DelaysOfZeroAndForeverReturnAtOnce)
{
    // A pending signal would end any sleep early, so success here shows that
    // 0 does not sleep at all.
    force_sig(SIGKILL, current);
    EXPECT_EQ(OSAL_taskDelay(0), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_taskDelay(OSAL_WAIT_FOREVER), OSAL_FAIL);
    // Long enough that no load on the machine lets it run out before the
    // signal ends it.
    EXPECT_EQ(OSAL_taskDelay(5000), OSAL_FAIL);
}

TEST_F(TaskTest, DelayRunsItsFullLength)
{
    unsigned long start = jiffies;
    EXPECT_EQ(OSAL_taskDelay(25), OSAL_SUCCESS);
    EXPECT_GE(static_cast<OSAL_Uint32>(jiffies - start), 3u);
}

class TaskWrapTest : public KernelTest {
protected:
    // One second before jiffies wrap. The option's name is also the
    // kernel's jiffies macro.
#pragma push_macro("jiffies")
#undef jiffies
    hostk::BootOptions boot_options() const override
    {
        hostk::BootOptions options;
        options.jiffies = static_cast<std::uint32_t>(-static_cast<int>(HZ));
        return options;
    }
#pragma pop_macro("jiffies")
};

TEST_F(TaskWrapTest, DelayAcrossTheWrapSucceeds)
{
    OSAL_Uint32 start = static_cast<OSAL_Uint32>(jiffies);
    ASSERT_GT(start, 0x80000000u) << "booting took longer than a second";
    // Until three ticks past the wrap.
    OSAL_Uint32 ticks = (0u - start) + 3;
    EXPECT_EQ(OSAL_taskDelay(ticks * 10), OSAL_SUCCESS);
    OSAL_Uint32 now = static_cast<OSAL_Uint32>(jiffies);
    EXPECT_LT(now, start) << "jiffies wrapped";
    EXPECT_GE(now - start, ticks);
}

TEST_F(TaskTest, NiceOutsideTheRangeChangesNothing)
{
    task_struct *self = current;
    OSAL_taskSetUserNice(self, 5);
    EXPECT_EQ(self->nice, 5);
    for (OSAL_Int32 nice : {-21, 20, 1000, INT_MIN, INT_MAX}) {
        OSAL_taskSetUserNice(self, nice);
        EXPECT_EQ(self->nice, 5) << nice;
    }
    OSAL_taskSetUserNice(self, -20);
    EXPECT_EQ(self->nice, -20);
    OSAL_taskSetUserNice(self, 19);
    EXPECT_EQ(self->nice, 19);
}

TEST_F(TaskTest, ChurnLeavesNoRecordTaskOrThread)
{
    const char *scale = std::getenv("OSAL_TASK_CHURN");
    int cycles = scale ? std::atoi(scale) : 2000;
    // A low limit makes the pids wrap a few times on the way.
    hostk::set_pid_max(1024);
    std::size_t tasks = hostk::task_count();
    long task_structs = hostk::task_structs_live();
    for (int i = 0; i < cycles; ++i) {
        Probe probe;
        OSAL_TaskId task = OSAL_taskCreate("churn", 10, 0, park, &probe);
        ASSERT_NE(task, nullptr) << "cycle " << i;
        ASSERT_EQ(OSAL_taskDelete(task), OSAL_SUCCESS);
        // The probe lives on this stack: the task must be gone before it is.
        ASSERT_EQ(wait_end(probe), 0) << "cycle " << i;
    }
    EXPECT_TRUE(wait_until([&] { return hostk::task_count() == tasks; }));
    EXPECT_TRUE(wait_until([&] { return hostk::task_structs_live() == task_structs; }));
}
