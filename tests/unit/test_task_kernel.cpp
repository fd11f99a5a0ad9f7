// The hosted kernel's task model: pids, read-side sections, kernel threads,
// daemonize, and the scheduling calls.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "arch/mips/abi.hpp"
#include "fs/file_table.hpp"
#include "kernel_fixture.hpp"
#include "kernel/task.hpp"

#include "asm/hostk_syscall.h"
#include "asm/semaphore.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"

namespace {

// Ten seconds, the limit handed to wait_task_exit.
constexpr int kWaitMs = 10000;

// The outcome of a call as the kernel entry reports it: result or -errno.
long call(int number, long a0, long a1 = 0, long a2 = 0)
{
    // The entry gives a positive error number and raises a flag beside it, so the sign is applied
    // here: EPERM with the flag set becomes -EPERM.
    long error = 0;
    long outcome = hostk_syscall(number, a0, a1, a2, 0, &error);
    return error ? -outcome : outcome;
}

// Shared by a test and its thread. The thread fills the plain fields first and files_after last,
// so a test that has seen files_after non-null may read the others without a lock. The semaphore
// then keeps the thread alive until the test ends it.
struct Gate {
    semaphore release;
    files_struct *files_before = nullptr;
    std::atomic<files_struct *> files_after{nullptr};  // set last
    bool kernel_segment = false;
    unsigned long blocked = 0;
    char comm[TASK_COMM_LEN] = {};
    char thread_name[TASK_COMM_LEN] = {};
};

int daemonizing_thread(void *arg)
{
    Gate *gate = static_cast<Gate *>(arg);
    // Read before daemonize, which swaps the task's files for those of init.
    gate->files_before = current->files;
    gate->kernel_segment = segment_eq(get_fs(), KERNEL_DS);
    // Formats to "kd7-worker_with_long_name", longer than a comm can hold; the tests expect the
    // first 15 characters, "kd7-worker_with", and a NUL.
    daemonize("kd%d-%s", 7, "worker_with_long_name");
    gate->blocked = hostk::host_part(current).blocked.load();
    std::memcpy(gate->comm, current->comm, TASK_COMM_LEN);
    pthread_getname_np(pthread_self(), gate->thread_name, sizeof gate->thread_name);
    // This store publishes the fields above; moved earlier, it would let the test read them half
    // written.
    gate->files_after = current->files;
    // Parks the thread while the test looks at it. A test that has called up beforehand lets it
    // run straight through.
    down(&gate->release);
    // Only the low eight bits count as the exit code, so 0x1ff is seen as 0xff.
    call(target::kNR_exit, 0x1ff);
    return 1;  // not reached: exit does not return
}

// A task that ends with a kick left in its waker, as when a wake-up comes
// after the task's last wait on a descriptor.
int end_with_kick_in_waker(void *waker)
{
    *static_cast<int *>(waker) = hostk::host_part(current).wake_fd;
    // Nothing reads the eventfd after this, so its count is still 1 when the task ends.
    eventfd_write(hostk::host_part(current).wake_fd, 1);
    return 0;
}

// The thread sets waker before task, and the test reads waker only after it has seen task.
// written_at_return is read once the thread has ended.
struct DescriptorWait {
    int host_fd = -1;
    int waker = -1;
    std::atomic<task_struct *> task{nullptr};
    std::atomic<bool> written{false};
    bool written_at_return = false;
};

int wait_for_descriptor(void *arg)
{
    auto *wait = static_cast<DescriptorWait *>(arg);
    wait->waker = hostk::host_part(current).wake_fd;
    // The reference is taken before the pointer is published, so the test can look at the task's
    // state even after it has exited; the test drops it with put_task_struct.
    get_task_struct(current);
    wait->task = current;
    int result = hostk::wait_host_fd(wait->host_fd, POLLIN);
    // Samples the flag right after the wait: false means the wait ended before the test wrote to
    // the pipe.
    wait->written_at_return = wait->written;
    return result;
}

// Polls with a zero timeout and reads nothing, so asking neither blocks nor drains the waker.
bool waker_counts(int waker)
{
    pollfd ready{waker, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

}  // namespace

using TaskKernelTest = KernelTest;

TEST_F(TaskKernelTest, PidsWrapAtTheLimitAndSkipThoseInUse)
{
    hostk::set_pid_max(6);  // pids 2 to 5; the test's process has one
    task_struct *a = hostk::task_create("a");
    task_struct *b = hostk::task_create("b");
    task_struct *c = hostk::task_create("c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(hostk::task_create("full"), nullptr) << "every pid is in use";
    pid_t freed = b->pid;
    // Gives back the pid alone. The record of b stays until its task_put at the end, which is why
    // b is left out of the loop that releases pids.
    hostk::pid_release(freed);
    task_struct *d = hostk::task_create("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->pid, freed) << "after the wrap, the one free pid comes back";
    for (task_struct *task : {a, c, d}) {
        hostk::pid_release(task->pid);
        hostk::task_put(task);
    }
    hostk::task_put(b);
}

TEST_F(TaskKernelTest, KernelThreadStartsWithSharedFilesAndDaemonizeDetaches)
{
    Gate gate;
    sema_init(&gate.release, 0);
    pid_t pid = kernel_thread(daemonizing_thread, &gate, CLONE_FS | CLONE_FILES | CLONE_SIGHAND);
    ASSERT_GT(pid, 0);
    rcu_read_lock();
    task_struct *task = find_task_by_pid_type(PIDTYPE_PID, pid);
    ASSERT_NE(task, nullptr);
    rcu_read_unlock();
    // Once files_after is set the thread is at, or about to reach, its semaphore, and the other
    // fields are complete.
    while (!gate.files_after)
        sched_yield();
    EXPECT_TRUE(gate.kernel_segment);
    EXPECT_EQ(gate.files_before, current->files);
    EXPECT_EQ(gate.files_after, hostk::init_files());
    EXPECT_EQ(gate.blocked, ~0UL);
    EXPECT_STREQ(gate.comm, "kd7-worker_with");
    EXPECT_STREQ(gate.thread_name, "kd7-worker_with");
    up(&gate.release);
    EXPECT_EQ(hostk::wait_task_exit(pid, kWaitMs), 0xff);
    EXPECT_EQ(find_task_by_pid_type(PIDTYPE_PID, pid), nullptr);
}

// The semaphore is raised before the thread starts, so no handshake is needed. The files pointers
// are only compared, not followed, since the thread's copy may be gone by then.
TEST_F(TaskKernelTest, WithoutCloneFilesTheThreadGetsACopy)
{
    Gate gate;
    sema_init(&gate.release, 0);
    up(&gate.release);
    pid_t pid = kernel_thread(daemonizing_thread, &gate, 0);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hostk::wait_task_exit(pid, kWaitMs));
    EXPECT_NE(gate.files_before, current->files);
    EXPECT_NE(gate.files_before, nullptr);
}

TEST_F(TaskKernelTest, TaskFoundInAReadSectionOutlivesItsExit)
{
    Gate gate;
    sema_init(&gate.release, 0);
    pid_t pid = kernel_thread(daemonizing_thread, &gate, CLONE_FILES);
    ASSERT_GT(pid, 0);
    // Counted while the thread is held at its semaphore, so its own record is included; once that
    // is freed the count must be live - 1.
    long live = hostk::task_structs_live();
    // No reference is taken: this section alone keeps the record readable through the exit and the
    // checks below.
    rcu_read_lock();
    task_struct *task = find_task_by_pid_type(PIDTYPE_PID, pid);
    ASSERT_NE(task, nullptr);
    up(&gate.release);
    ASSERT_TRUE(hostk::wait_task_exit(pid, kWaitMs));
    // Waits for the last reference to go, so that only the read section still stands between the
    // record and its freeing.
    while (atomic_read(&task->usage) != 0)
        sched_yield();
    EXPECT_EQ(hostk::task_structs_live(), live) << "freed inside the section";
    EXPECT_EQ(task->exit_code, 0xff);
    rcu_read_unlock();
    // The record is freed some time after the section closes, so the count is polled, with a bound
    // so that a leak fails the test instead of hanging it.
    for (int i = 0; i < 1000000 && hostk::task_structs_live() != live - 1; ++i)
        sched_yield();
    EXPECT_EQ(hostk::task_structs_live(), live - 1);
}

TEST_F(TaskKernelTest, ATaskGivenAKeptWakerWithAKickInItWaitsForItsDescriptor)
{
    long live = hostk::task_structs_live();
    int first_waker = -1;
    pid_t first = kernel_thread(end_with_kick_in_waker, &first_waker, CLONE_FILES);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(hostk::wait_task_exit(first, kWaitMs));
    // The exit can be seen before the record is freed, and the second task must not start until
    // the first one's waker is back.
    for (int i = 0; i < 1000000 && hostk::task_structs_live() != live; ++i)
        sched_yield();
    ASSERT_EQ(hostk::task_structs_live(), live) << "the first task's record and waker are back";

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    DescriptorWait wait;
    wait.host_fd = pipe_fds[0];
    pid_t second = kernel_thread(wait_for_descriptor, &wait, CLONE_FILES);
    ASSERT_GT(second, 0);
    while (!wait.task)
        sched_yield();
    task_struct *task = wait.task;
    EXPECT_EQ(wait.waker, first_waker) << "the next task is given the waker kept";
    // Asleep on the pipe with the kick drained: a wait that took the kick
    // for its descriptor would have ended already.
    while (!(hostk::host_part(task).polling && !waker_counts(wait.waker)) &&
           __atomic_load_n(&task->state, __ATOMIC_SEQ_CST) != TASK_DEAD)
        sched_yield();
    // Set before the write: in the other order the thread could wake on the data and still sample
    // false.
    wait.written = true;
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    EXPECT_EQ(hostk::wait_task_exit(second, kWaitMs), 0);
    EXPECT_TRUE(wait.written_at_return) << "the wait ended only once the pipe had data";
    put_task_struct(task);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(TaskKernelTest, SchedSetschedulerJudgesAsTheKernel)
{
    auto *param = static_cast<sched_param *>(hostk::alloc_user_memory(sizeof(sched_param)));
    const long self = current->pid;
    // A pid of 0 means the caller. SCHED_FIFO accepts priorities 1 to 99 and SCHED_NORMAL only 0,
    // so 0 and 100 fail for the first and 5 for the second.
    const struct {
        long pid, policy;
        int priority;
        long result;
    } cases[] = {
        {0, SCHED_FIFO, 1, 0},       {self, SCHED_FIFO, 99, 0},
        {0, SCHED_RR, 50, 0},        {0, SCHED_NORMAL, 0, 0},
        {0, SCHED_FIFO, 0, -target::kEINVAL},   {0, SCHED_FIFO, 100, -target::kEINVAL},
        {0, SCHED_NORMAL, 5, -target::kEINVAL}, {0, 7, 0, -target::kEINVAL},
        {0, -1, 0, -target::kEINVAL},           {-1, SCHED_FIFO, 10, -target::kEINVAL},
        {30000, SCHED_FIFO, 10, -target::kESRCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " " << c.policy << " " << c.priority);
        // Each case starts from the same state, so a refused call must leave NORMAL and 0 behind,
        // whatever the case before it set.
        current->policy = SCHED_NORMAL;
        current->rt_priority = 0;
        param->sched_priority = c.priority;
        EXPECT_EQ(call(target::kNR_sched_setscheduler, c.pid, c.policy, reinterpret_cast<long>(param)),
                  c.result);
        EXPECT_EQ(current->policy, c.result ? SCHED_NORMAL : c.policy);
        EXPECT_EQ(current->rt_priority, c.result ? 0 : c.priority);
    }
    // FIFO at priority 10 is otherwise acceptable, so only the address can cause the refusal.
    sched_param on_stack{10};
    EXPECT_EQ(call(target::kNR_sched_setscheduler, 0, SCHED_FIFO, reinterpret_cast<long>(&on_stack)),
              -target::kEFAULT)
        << "a user process passes only user memory";
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the host thread is left alone without realtime";
}

TEST_F(TaskKernelTest, NiceOfARealTimeTaskIsOnlyRecorded)
{
    // The starting value is the baseline, as the test may itself run at another nice level.
    int host_nice = getpriority(PRIO_PROCESS, 0);  // not 0 under nice(1)
    current->policy = SCHED_FIFO;
    set_user_nice(current, -5);
    EXPECT_EQ(current->nice, -5);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), host_nice);
}

TEST_F(TaskKernelTest, ExitIsRefusedToAUserProcess)
{
    EXPECT_EQ(call(target::kNR_exit, 3), -target::kEPERM);
    // The process can still make calls and keeps its pid after the refused exit.
    EXPECT_EQ(call(target::kNR_getpid, 0), current->pid);
}

TEST_F(TaskKernelTest, PsListsEveryTask)
{
    std::string listing = hostk::ps_listing();
    // rfind from position 0 can match only at the very start, so the header must come first.
    EXPECT_EQ(listing.rfind("  PID S POLICY PRIO NICE COMMAND\n", 0), 0u) << listing;
    EXPECT_NE(listing.find(" R NORMAL    0    0 test\n"), std::string::npos) << listing;
}

// Boots the fixture's kernel with realtime on and the other options at their defaults.
class RealtimeTest : public KernelTest {
protected:
    hostk::BootOptions boot_options() const override
    {
        hostk::BootOptions options;
        options.realtime = true;
        return options;
    }
};

// Host privileges decide whether the host takes the policy; either way the
// task records only what was applied.
TEST_F(RealtimeTest, PolicyReachesTheHostThreadOrIsRefused)
{
    auto *param = static_cast<sched_param *>(hostk::alloc_user_memory(sizeof(sched_param)));
    param->sched_priority = 10;
    long result = call(target::kNR_sched_setscheduler, 0, SCHED_FIFO, reinterpret_cast<long>(param));
    if (result == 0) {
        EXPECT_EQ(sched_getscheduler(0), SCHED_FIFO);
        EXPECT_EQ(current->policy, SCHED_FIFO);
        // SCHED_NORMAL takes only priority 0; the 10 left in param would be refused.
        param->sched_priority = 0;
        EXPECT_EQ(call(target::kNR_sched_setscheduler, 0, SCHED_NORMAL, reinterpret_cast<long>(param)), 0);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    } else {
        EXPECT_EQ(result, -target::kEPERM);
        EXPECT_EQ(current->policy, SCHED_NORMAL);
    }
}
