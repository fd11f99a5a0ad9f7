// The kernel's sleep-in-atomic checks: the OSAL functions that never sleep
// pass them in every context, inside the interrupt lock and in an interrupt
// handler; those that may sleep are reported there, once for each path of
// calls.
#include <functional>
#include <string>
#include <vector>

#include "arch/mips/cpu.hpp"
#include "kernel_fixture.hpp"
#include "debug/oops.hpp"
#include "osal.h"

#include "linux/sched.h"

namespace {

struct Call {
    const char *name;
    std::function<void()> call;
};

int count(const std::string &text, const std::string &what)
{
    int found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++found;
    return found;
}

OSAL_Int32 idle_task(void *)
{
    while (OSAL_taskDelay(10) == OSAL_SUCCESS) {
    }
    return 0;
}

class ContextCheckTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sem = OSAL_semCountCreate(1);
        ASSERT_NE(sem, nullptr);
        block = OSAL_memAlloc(32, 0);
        ASSERT_NE(block, nullptr);
        task = OSAL_taskCreate("idle", 10, 0, idle_task, nullptr);
        ASSERT_NE(task, nullptr);
    }
    void TearDown() override
    {
        if (task)
            OSAL_taskDelete(task);
        OSAL_memFree(block, 0);
        OSAL_semDelete(sem);
        // The deleted task ends on its own; wait for it, as the leak check counts it.
        EXPECT_TRUE(eventually([] { return hostk::task_count() <= 1; }));
        KernelTest::TearDown();
    }

    // Every function that never sleeps, once each.
    std::vector<Call> never_sleeping()
    {
        return {
            {"OSAL_logMsg", [] { OSAL_logMsg("context check %d\n", 1); }},
            {"OSAL_snprintf", [] { char text[8]; OSAL_snprintf(text, sizeof text, "%d", 42); }},
            {"OSAL_memSet", [this] { OSAL_memSet(block, 0, 32); }},
            {"OSAL_memCpy", [this] { OSAL_memCpy(block, "abc", 4); }},
            {"OSAL_memCmp", [this] { OSAL_memCmp(block, "abc", 4); }},
            {"OSAL_randomGetOctets", [this] { OSAL_randomGetOctets(block, 16); }},
            {"OSAL_semGive", [this] { OSAL_semGive(sem); }},
            {"OSAL_semAcquire no wait", [this] { OSAL_semAcquire(sem, OSAL_NO_WAIT); }},
            {"OSAL_selectGetTime", [] { OSAL_SelectTimeval now; OSAL_selectGetTime(&now); }},
            {"OSAL_archCountGet", [] { OSAL_archCountDelta(OSAL_archCountGet(), OSAL_archCountGet()); }},
            {"OSAL_archIntContext", [] { OSAL_archIntContext(); }},
            {"OSAL_archIrqLock nested", [] { OSAL_archIrqUnlock(OSAL_archIrqLock()); }},
            {"OSAL_taskSetUserNice", [] { OSAL_taskSetUserNice(current, 0); }},
            {"OSAL_taskDelete", [this] { OSAL_taskDelete(task); task = nullptr; }},
        };
    }

    OSAL_SemId sem = nullptr;
    void *block = nullptr;
    OSAL_TaskId task = nullptr;
};

void in_irq_lock(const std::function<void()> &call)
{
    OSAL_Uint32 key = OSAL_archIrqLock();
    call();
    OSAL_archIrqUnlock(key);
}

void in_interrupt(const std::function<void()> &call)
{
    bool ran = false;
    ASSERT_TRUE(hostk::raise_interrupt(current, [&] {
        call();
        ran = true;
    }));
    ASSERT_TRUE(ran);
}

TEST_F(ContextCheckTest, NeverSleepingFunctionsPassInsideTheIrqLock)
{
    for (const Call &call : never_sleeping()) {
        in_irq_lock(call.call);
        EXPECT_EQ(count(kernel_log(), "BUG:"), 0) << call.name << "\n" << kernel_log();
    }
    // A block allocated in process context is freed inside the lock.
    void *freed = OSAL_memAlloc(8, 0);
    in_irq_lock([freed] { OSAL_memFree(freed, 0); });
    EXPECT_EQ(count(kernel_log(), "BUG:"), 0) << kernel_log();
    EXPECT_FALSE(hostk::kernel_bug_reported());
}

TEST_F(ContextCheckTest, NeverSleepingFunctionsPassInAnInterrupt)
{
    for (const Call &call : never_sleeping()) {
        in_interrupt(call.call);
        EXPECT_EQ(count(kernel_log(), "BUG:"), 0) << call.name << "\n" << kernel_log();
    }
    void *freed = OSAL_memAlloc(8, 0);
    in_interrupt([freed] { OSAL_memFree(freed, 0); });
    EXPECT_EQ(count(kernel_log(), "BUG:"), 0) << kernel_log();
}

struct Sleeper {
    const char *name;
    const char *checked;  // where the check is: the file, or the frame that the trace names
    std::function<void(ContextCheckTest &)> call;
};

// Test names carry the call's name, not the bytes of its pointers.
void PrintTo(const Sleeper &sleeper, std::ostream *out) { *out << sleeper.name; }

std::vector<Sleeper> sleeping_calls()
{
    return {
        {"OSAL_memAlloc", "] __kmalloc+0x", [](ContextCheckTest &) { OSAL_memFree(OSAL_memAlloc(8, 0), 0); }},
        {"OSAL_memCalloc", "] __kmalloc+0x",
         [](ContextCheckTest &) { OSAL_memFree(OSAL_memCalloc(2, 8, 0), 0); }},
        {"OSAL_taskDelay", "] schedule_timeout+0x", [](ContextCheckTest &) { OSAL_taskDelay(1); }},
        {"OSAL_semAcquire", "context at hostk/include/asm/semaphore.h:", [](ContextCheckTest &) {
             OSAL_SemId available = OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE);
             OSAL_Uint32 key = OSAL_archIrqLock();
             OSAL_semAcquire(available, OSAL_WAIT_FOREVER);
             OSAL_archIrqUnlock(key);
             OSAL_semDelete(available);
         }},
        {"OSAL_netSocket", "] hostk_syscall_result+0x", [](ContextCheckTest &) {
             OSAL_NetSockId id = -1;
             OSAL_Uint32 key = OSAL_archIrqLock();
             OSAL_netSocket(&id, OSAL_NET_SOCK_UDP);
             OSAL_archIrqUnlock(key);
             OSAL_netCloseSocket(&id);
         }},
    };
}

class SleepingCall : public ContextCheckTest, public testing::WithParamInterface<Sleeper> {};

// Called twice from one place, reported once, with the values of both
// tests, the task and a trace through the OSAL function.
TEST_P(SleepingCall, IsReportedInsideTheIrqLock)
{
    const Sleeper &sleeper = GetParam();
    bool locks_itself = std::string(sleeper.name) == "OSAL_semAcquire" || std::string(sleeper.name) == "OSAL_netSocket";
    for (int i = 0; i < 2; ++i) {
        if (locks_itself)
            sleeper.call(*this);
        else
            in_irq_lock([&] { sleeper.call(*this); });
    }
    std::string log = kernel_log();
    EXPECT_EQ(count(log, "BUG: sleeping function called from invalid context at hostk/"), 1) << log;
    EXPECT_EQ(count(log, "in_atomic():0, irqs_disabled():1\n"), 1) << log;
    EXPECT_EQ(count(log, "pid: " + std::to_string(current->pid) + ", comm: " + current->comm + "\n"), 1) << log;
    EXPECT_NE(log.find(sleeper.checked), std::string::npos) << log;
    EXPECT_NE(log.find("\nCall Trace:\n[<"), std::string::npos) << log;
    EXPECT_EQ(count(log, "scheduling while atomic"), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Calls, SleepingCall, testing::ValuesIn(sleeping_calls()),
                         [](const auto &info) { return std::string(info.param.name); });

// In an interrupt the task is atomic too, and a sleep is also a schedule
// while atomic.
TEST_F(ContextCheckTest, SleepingInAnInterruptIsReported)
{
    in_interrupt([] { OSAL_taskDelay(1); });
    std::string log = kernel_log();
    EXPECT_EQ(count(log, "BUG: sleeping function called from invalid context at "), 1) << log;
    EXPECT_EQ(count(log, "in_atomic():1, irqs_disabled():1\n"), 1) << log;
    EXPECT_EQ(count(log, "BUG: scheduling while atomic: "), 1) << log;
}

}  // namespace
