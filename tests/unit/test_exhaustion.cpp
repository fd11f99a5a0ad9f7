// The kernel when the host runs out: with the heap exhausted every create
// fails as documented and nothing ends the kernel; with the descriptors
// exhausted no task or process is made without its waker, and a task made
// before still has one, so that deleting it ends its wait.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "exhaustion.hpp"
#include "kernel_task.hpp"
#include "syscall_helpers.hpp"

#include "linux/sched.h"

#include <osal.h>

#include "osal_task.h"

namespace {

// This is the message size of the queues and the length of every buffer here. The text sent later
// has 14 characters and a terminator, so it fits, and the zeroed rest makes comparing all 16
// octets well defined.
constexpr OSAL_Uint32 kSize = 16;

class ExhaustionTest : public RootedKernelTest {
protected:
    // Queues keep their FIFOs in this directory under the kernel's root. It has to exist
    // beforehand, or a queue create could fail for want of a path instead of memory.
    ExhaustionTest() { std::filesystem::create_directories(root_ / "var/tmp/osal"); }
};

OSAL_Int32 returns_at_once(void *) { return 0; }

// Frees the record of a task that ended by itself.
void release_ended(OSAL_TaskId task)
{
    // The wait comes first because it reads the thread's number from the record, which the next
    // line frees. If the wait times out, the assertion leaves this helper with the record still
    // allocated.
    ASSERT_TRUE(hostk::wait_task_exit(task->threadId, 10000).has_value());
    OSAL_memFree(task, 0);
}

TEST_F(ExhaustionTest, EveryCreateFailsCleanlyWithTheHeapExhausted)
{
    if (!kHeapCanBeExhausted)
        GTEST_SKIP() << "a sanitizer's allocator ends the process when memory runs out";
    long blocks = hostk::kmalloc_live_blocks();
    long files = hostk::files_open();
    // Starts at 0, so the -1 expected below can only have been written by the failed call.
    OSAL_NetSockId id = 0;
    OSAL_Status socket_made, logged;
    bool exhausted, no_mutex, no_queue, no_task;
    {
        // Inside this scope results only go into plain variables. The checks follow once the
        // memory is back, since building a failure message or searching the log needs heap itself.
        HeapExhausted heap;
        exhausted = heap.exhausted();
        socket_made = OSAL_netSocket(&id, OSAL_NET_SOCK_UDP);
        no_mutex = OSAL_semMutexCreate() == nullptr;
        no_queue = OSAL_msgQCreate("exhausted", 0, kSize) == nullptr;
        no_task = OSAL_taskCreate("exhausted", 10, 0, returns_at_once, nullptr) == nullptr;
        logged = OSAL_logMsg("logged with the heap exhausted");
    }
    // Without this the failed creates would prove nothing about exhaustion.
    ASSERT_TRUE(exhausted) << "the heap could not be filled";
    EXPECT_EQ(socket_made, OSAL_FAIL);
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(no_mutex);
    EXPECT_TRUE(no_queue);
    EXPECT_TRUE(no_task);
    EXPECT_EQ(logged, OSAL_SUCCESS);
    EXPECT_NE(kernel_log().find("logged with the heap exhausted\n"), std::string::npos);
    EXPECT_EQ(hostk::kmalloc_live_blocks(), blocks);
    EXPECT_EQ(hostk::files_open(), files) << "the socket's file and host descriptor went";

    ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS) << "memory back, sockets back";
    OSAL_netCloseSocket(&id);
}

TEST_F(ExhaustionTest, NoTaskIsMadeWithoutADescriptorForItsWaker)
{
    long blocks = hostk::kmalloc_live_blocks();
    std::size_t tasks = hostk::task_count();
    OSAL_TaskId refused, made;
    {
        DescriptorsTaken descriptors;
        refused = OSAL_taskCreate("no waker", 10, 0, returns_at_once, nullptr);
        EXPECT_EQ(hostk::task_count(), tasks);
        // The first create ran with no descriptor free and the second runs with exactly one, which
        // pins the need of a task at one.
        descriptors.give_back(1);
        made = OSAL_taskCreate("one waker", 10, 0, returns_at_once, nullptr);
    }
    EXPECT_EQ(refused, nullptr);
    ASSERT_NE(made, nullptr) << "one descriptor is all a task needs";
    release_ended(made);
    EXPECT_EQ(hostk::kmalloc_live_blocks(), blocks);
}

TEST_F(ExhaustionTest, NoUserProcessIsMadeWithoutADescriptorForItsWaker)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "UBSan checks the thrown exception's type through a pipe, which it cannot have here";
#endif
    // Stays 0 if the constructor does not throw, so a process made against expectation also fails
    // the EMFILE check.
    int error = 0;
    {
        DescriptorsTaken descriptors;
        try {
            hostk::UserProcess refused("no waker");
        } catch (const std::system_error &e) {
            error = e.code().value();
        }
    }
    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(current, process->task()) << "the caller is still the process it was";
}

// A task that, once told, makes one blocking call and reports its result.
struct Waiter {
    std::function<int()> call;
    // Published by the task itself, with a reference already taken on it.
    std::atomic<task_struct *> task{nullptr};
    std::atomic<bool> go{false};
    // Set after the result, so whoever sees it true can read the result.
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
};

OSAL_Int32 wait_when_told(void *arg)
{
    auto *waiter = static_cast<Waiter *>(arg);
    // The extra reference keeps the task_struct valid for the thread that polls it while the task
    // is deleted. The helper below drops it after its last use.
    get_task_struct(current);
    waiter->task = current;
    while (!waiter->go)
        OSAL_taskDelay(1);
    waiter->result = waiter->call();
    waiter->done = true;
    return 0;
}

// Starts a waiter task, takes every descriptor, lets the task block, and
// deletes it: its call must end. The result of the ended call.
int deleted_while_descriptors_ran_out(Waiter &waiter)
{
    OSAL_TaskId task = OSAL_taskCreate("waiter", 10, 0, wait_when_told, &waiter);
    EXPECT_NE(task, nullptr);
    // The 0 returned here satisfies neither caller, as both expect a negative result.
    if (!task || !eventually([&] { return waiter.task != nullptr; }))
        return 0;
    {
        // Taken only once the task runs, so its creation had descriptors, while its blocking call
        // and its deletion have none to spare.
        DescriptorsTaken descriptors;
        waiter.go = true;
        // Deleting before the task really blocks would not show that a wait in progress is ended.
        EXPECT_TRUE(eventually([&] { return waits_on_descriptor(waiter.task); }));
        EXPECT_EQ(OSAL_taskDelete(task), OSAL_SUCCESS);
        EXPECT_TRUE(eventually([&] { return waiter.done.load(); })) << "the deleted task's wait did not end";
    }
    put_task_struct(waiter.task);
    return waiter.result;
}

TEST_F(ExhaustionTest, DeletedTaskEndsItsQueueReceiveAndTakesNoLaterMessage)
{
    KernelTask self("tester");
    OSAL_MsgQId q = OSAL_msgQCreate("exhausted", 0, kSize);
    ASSERT_NE(q, nullptr);
    Waiter waiter;
    waiter.call = [q] {
        char buf[kSize];
        return OSAL_msgQRecv(q, buf, kSize, OSAL_WAIT_FOREVER, nullptr);
    };
    EXPECT_EQ(deleted_while_descriptors_ran_out(waiter), -1);

    const char sent[kSize] = "after the dele";
    // Sent after the receiver has ended. A read still pending in the deleted task would take this
    // message, and the receive below, which does not wait, would come back without it.
    ASSERT_EQ(OSAL_msgQSend(q, sent, kSize, OSAL_NO_WAIT, nullptr), OSAL_SUCCESS);
    char got[kSize] = {};
    EXPECT_EQ(OSAL_msgQRecv(q, got, kSize, OSAL_NO_WAIT, nullptr), static_cast<OSAL_Int32>(kSize))
        << "the deleted task took the message";
    EXPECT_EQ(std::memcmp(got, sent, kSize), 0);
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
}

TEST_F(ExhaustionTest, DeletedTaskEndsItsSocketReceive)
{
    KernelTask self("tester");
    OSAL_NetSockId id = -1;
    ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    OSAL_NetAddress local{};
    local.ipv4 = OSAL_netHtonl(0x7f000001);
    local.type = OSAL_NET_SOCK_UDP;
    ASSERT_EQ(OSAL_netBindSocket(&id, &local), OSAL_SUCCESS);
    Waiter waiter;
    waiter.call = [&id] {
        char buf[kSize];
        OSAL_Int32 size = sizeof buf;
        OSAL_NetAddress from{};
        OSAL_netSocketReceiveFrom(&id, buf, &size, &from);
        // The size carries the outcome: it goes in as 16 and comes back negative when the wait is
        // ended, so the call's own status is not needed.
        return size;
    };
    EXPECT_LT(deleted_while_descriptors_ran_out(waiter), 0);
    OSAL_netCloseSocket(&id);
}

}  // namespace
