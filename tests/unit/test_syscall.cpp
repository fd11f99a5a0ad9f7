// The system-call gate and entry: results, the address limit, descriptor
// tables, fault injection and the trace.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "arch/mips/abi.hpp"
#include "fs/file_table.hpp"
#include "osal_internal.h"
#include "syscall_helpers.hpp"
#include "kernel/sched.hpp"
#include "kernel/task.hpp"

#include "linux/sched.h"

namespace {

using SyscallTest = RootedKernelTest;

// Runs body in a kernel context on a thread of its own: a task with
// KERNEL_DS and the kernel's initial file table, as a kernel thread has.
template <typename Body> void in_kernel_thread(Body body)
{
    std::thread thread([&] {
        task_struct *task = hostk::task_create("kthread");
        task->files = hostk::files_share(hostk::init_files());
        hostk::set_current(task);
        body();
        hostk::set_current(nullptr);
        hostk::files_put(task->files);
        hostk::pid_release(task->pid);
        hostk::task_put(task);
    });
    thread.join();
}

long open_fifo(const char *path)
{
    kcall_bracketed(target::kNR_mknod, arg(path), target::kS_IFIFO | 0666, 0);
    return kcall_bracketed(target::kNR_open, arg(path), target::kO_RDWR, 0);
}

TEST_F(SyscallTest, GateReturnsResultsUnchangedAndMinusOneForEveryFailure)
{
    char buf[8];
    bracketed([&] {
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/missing"), target::kO_RDONLY, 0), -1);
        EXPECT_EQ(OSAL_syscall3(target::kNR_close, 77, 0, 0), -1);
        EXPECT_EQ(OSAL_syscall3(4999, 0, 0, 0), -1) << "an unknown call";
        EXPECT_EQ(OSAL_syscall3(target::kNR_mknod, arg("/fifo"), 0x11B6, 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 3) << "0-2 are the process's";
        EXPECT_EQ(OSAL_syscall3(target::kNR_read, 3, arg(buf), 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_write, 3, arg("abc"), 3), 3);
        EXPECT_EQ(OSAL_syscall3(target::kNR_getpid, 0, 0, 0), current->pid);
        return 0;
    });
    EXPECT_EQ(kcall(4999), -target::kENOSYS);
    EXPECT_EQ(kcall(target::kNR_Linux - 1), -target::kENOSYS);
}

TEST_F(SyscallTest, KernelThreadsNumberFromZeroInTheInitialTable)
{
    ASSERT_EQ(open_fifo("/fifo"), 3);
    in_kernel_thread([] {
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 1);
        EXPECT_EQ(OSAL_syscall3(target::kNR_close, 0, 0, 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 0) << "lowest free first";
        OSAL_syscall3(target::kNR_close, 0, 0, 0);
        OSAL_syscall3(target::kNR_close, 1, 0, 0);
    });
    EXPECT_EQ(kcall(target::kNR_fcntl, 3, target::kF_GETFL), target::kO_RDWR) << "the process's 3 is untouched";
}

TEST_F(SyscallTest, ClosingInOneTableLeavesTheOthers)
{
    ASSERT_EQ(open_fifo("/fifo"), 3);
    std::thread other([] {
        hostk::UserProcess self("other");
        EXPECT_EQ(kcall(target::kNR_fcntl, 3, target::kF_GETFL), -target::kEBADF);
        EXPECT_EQ(kcall_bracketed(target::kNR_open, arg("/fifo"), target::kO_RDONLY), 3);
        EXPECT_EQ(kcall(target::kNR_close, 3), 0);
        EXPECT_EQ(kcall(target::kNR_close, 0), 0);
    });
    other.join();
    EXPECT_EQ(kcall(target::kNR_fcntl, 3, target::kF_GETFL), target::kO_RDWR);
    EXPECT_EQ(kcall(target::kNR_fcntl, 0, target::kF_GETFL), target::kO_RDONLY);
}

TEST_F(SyscallTest, UserSegmentAdmitsOnlyTheProcessesUserMemory)
{
    ASSERT_EQ(open_fifo("/fifo"), 3);
    char kernel_buf[8] = "abc";
    auto *user = static_cast<char *>(hostk::alloc_user_memory(8));
    std::snprintf(user, 8, "/fifo");
    auto *unterminated = static_cast<char *>(hostk::alloc_user_memory(4));
    std::memcpy(unterminated, "/abc", 4);

    struct Case {
        const char *what;
        long number, a0, a1, a2, expected;
    } cases[] = {
        {"kernel buffer", target::kNR_write, 3, arg(kernel_buf), 3, -target::kEFAULT},
        {"kernel path", target::kNR_open, arg("/fifo"), target::kO_RDWR, 0, -target::kEFAULT},
        {"user buffer", target::kNR_write, 3, arg(user), 3, 3},
        {"user buffer past its end", target::kNR_read, 3, arg(user + 4), 5, -target::kEFAULT},
        {"user path", target::kNR_open, arg(user), target::kO_RDWR, 0, 4},
        {"path without terminator", target::kNR_access, arg(unterminated), 0, 0, -target::kEFAULT},
        {"null buffer", target::kNR_read, 3, 0, 1, -target::kEFAULT},
        {"record on the stack", target::kNR_sched_setscheduler, 0, target::kSCHED_FIFO, arg(kernel_buf),
         -target::kEFAULT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kcall(c.number, c.a0, c.a1, c.a2), c.expected) << c.what;
    EXPECT_EQ(kcall_bracketed(target::kNR_read, 3, 0, 1), -target::kEFAULT) << "null, even in the kernel segment";
    EXPECT_EQ(kcall_bracketed(target::kNR_write, 3, arg(kernel_buf), 3), 3);
}

TEST_F(SyscallTest, BracketLeavesTheSavedLimitOnSuccessAndFailure)
{
    for (mm_segment_t caller : {USER_DS, KERNEL_DS}) {
        for (bool failing : {false, true}) {
            set_fs(caller);
            if (failing)
                hostk::syscall_fail_nth(target::kNR_access, 1, target::kEIO);
            long result = bracketed([] { return OSAL_syscall3(target::kNR_access, arg("/"), target::kF_OK, 0); });
            EXPECT_EQ(result, failing ? -1 : 0);
            EXPECT_TRUE(segment_eq(get_fs(), caller)) << "caller segment " << caller.seg << ", failing " << failing;
        }
    }
}

TEST_F(SyscallTest, FaultInjectionFailsTheNthCallOrEveryCall)
{
    hostk::syscall_fail_nth(target::kNR_access, 2, target::kEACCES);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), 0);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), -target::kEACCES);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), 0) << "once only";

    hostk::syscall_fail_all(target::kNR_getpid, target::kEPERM);
    EXPECT_EQ(kcall(target::kNR_getpid), -target::kEPERM);
    EXPECT_EQ(kcall(target::kNR_getpid), -target::kEPERM);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), 0) << "other calls run";
    hostk::syscall_fail_clear();
    EXPECT_EQ(kcall(target::kNR_getpid), current->pid);

    EXPECT_TRUE(hostk::syscall_fail_parse("mknod:ENOSPC:1"));
    EXPECT_EQ(kcall_bracketed(target::kNR_mknod, arg("/fifo"), target::kS_IFIFO | 0666), -target::kENOSPC);
    EXPECT_FALSE(std::filesystem::exists(root_ / "fifo")) << "an injected failure does not run the call";
    for (const char *bad : {"mknod", "mknod:ENOTANERROR", "nocall:EIO", "open:EIO:0", "open:EIO:x"})
        EXPECT_FALSE(hostk::syscall_fail_parse(bad)) << bad;
}

namespace {

std::atomic<bool> exit_returned{false};

int exit_through_gate(void *status)
{
    OSAL_syscall3(target::kNR_exit, reinterpret_cast<long>(status), 0, 0);
    exit_returned = true;
    return 99;
}

}  // namespace

TEST_F(SyscallTest, ExitEndsTheCallingThread)
{
    pid_t pid = kernel_thread(exit_through_gate, reinterpret_cast<void *>(7L), CLONE_FS | CLONE_FILES | CLONE_SIGHAND);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(hostk::wait_task_exit(pid, 10000), 7);
    EXPECT_FALSE(exit_returned);
}

TEST_F(SyscallTest, SchedSetschedulerTakesFifoPrioritiesOneTo99)
{
    struct Case {
        long pid;
        int policy, priority;
        long expected;
    } cases[] = {
        {0, target::kSCHED_FIFO, 1, 0},
        {current->pid, target::kSCHED_FIFO, 99, 0},
        {0, target::kSCHED_FIFO, 0, -target::kEINVAL},
        {0, target::kSCHED_FIFO, 100, -target::kEINVAL},
        {0, target::kSCHED_RR, 0, -target::kEINVAL},
        {0, 42, 5, -target::kEINVAL},
        {-1, target::kSCHED_FIFO, 5, -target::kEINVAL},
        {current->pid + 1, target::kSCHED_FIFO, 5, -target::kESRCH},
    };
    for (const Case &c : cases) {
        sched_param param{c.priority};
        EXPECT_EQ(kcall_bracketed(target::kNR_sched_setscheduler, c.pid, c.policy, arg(&param)), c.expected)
            << c.pid << " " << c.policy << " " << c.priority;
    }
    EXPECT_EQ(current->policy, target::kSCHED_FIFO);
    EXPECT_EQ(current->rt_priority, 99);
}

std::string hex(const void *address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%#lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

TEST_F(SyscallTest, TraceShowsTargetArgumentsAndResults)
{
    ASSERT_TRUE(hostk::set_strace("-"));
    char buf[64];
    sched_param param{5};
    hostk::syscall_fail_nth(target::kNR_socket, 1, target::kEACCES);
    struct Case {
        long number, a0, a1, a2;
        std::string line;
    } cases[] = {
        {target::kNR_mknod, arg("/var-x"), 0x11B6, 0, "mknod(\"/var-x\", S_IFIFO|0666) = 0"},
        {target::kNR_access, arg("/var-x"), target::kF_OK, 0, "access(\"/var-x\", F_OK) = 0"},
        {target::kNR_access, arg("/var-x"), target::kR_OK | target::kW_OK, 0, "access(\"/var-x\", R_OK|W_OK) = 0"},
        {target::kNR_open, arg("/var-x"), target::kO_RDWR, 0, "open(\"/var-x\", O_RDWR) = 3"},
        {target::kNR_open, arg("/f\"1"), target::kO_WRONLY | target::kO_CREAT | target::kO_TRUNC, 0644,
         "open(\"/f\\\"1\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 4"},
        {target::kNR_fcntl, 3, target::kF_SETFL, target::kO_RDWR | target::kO_NONBLOCK, "fcntl(3, F_SETFL, O_RDWR|O_NONBLOCK) = 0"},
        {target::kNR_fcntl, 3, target::kF_GETFL, 0, "fcntl(3, F_GETFL) = 0x82 (flags O_RDWR|O_NONBLOCK)"},
        {target::kNR_read, 3, arg(buf), 64, "read(3, " + hex(buf) + ", 64) = -1 EAGAIN (Resource temporarily unavailable)"},
        {target::kNR_write, 3, 0, 1, "write(3, NULL, 1) = -1 EFAULT (Bad address)"},
        {target::kNR_close, 4, 0, 0, "close(4) = 0"},
        {target::kNR_open, arg("/missing"), target::kO_RDONLY, 0, "open(\"/missing\", O_RDONLY) = -1 ENOENT (No such file or directory)"},
        {target::kNR_sched_setscheduler, 0, target::kSCHED_FIFO, arg(&param), "sched_setscheduler(0, SCHED_FIFO, {sched_priority=5}) = 0"},
        {target::kNR_socket, target::kAF_INET, target::kSOCK_DGRAM, target::kIPPROTO_UDP,
         "socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) = -1 EACCES (Permission denied) (INJECTED)"},
        {target::kNR_getpid, 0, 0, 0, "getpid() = " + std::to_string(current->pid)},
        {4999, 1, 2, 3, "syscall_4999(1, 2, 3) = -1 ENOSYS (Function not implemented)"},
    };
    for (const Case &c : cases) {
        hostk::clear_log();
        kcall_bracketed(c.number, c.a0, c.a1, c.a2);
        EXPECT_EQ(kernel_log(), c.line + "\n");
    }
    set_fs(USER_DS);
    hostk::clear_log();
    kcall(target::kNR_access, arg("/var-x"), target::kF_OK);
    EXPECT_EQ(kernel_log(), "access(" + hex("/var-x") + ", F_OK) = -1 EFAULT (Bad address)\n")
        << "a path the caller may not pass is shown by its address";
}

TEST_F(SyscallTest, TraceGoesToAFileAndShowsExit)
{
    std::string file = (base_ / "trace").string();
    ASSERT_TRUE(hostk::set_strace(file));
    pid_t pid = kernel_thread(exit_through_gate, nullptr, CLONE_FS | CLONE_FILES | CLONE_SIGHAND);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(hostk::wait_task_exit(pid, 10000), 0);
    kcall(target::kNR_close, 9);
    ASSERT_TRUE(hostk::set_strace(""));
    kcall(target::kNR_close, 9);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "exit(0) = ?\nclose(9) = -1 EBADF (Bad file descriptor)\n");
    EXPECT_EQ(kernel_log(), "");
    EXPECT_FALSE(hostk::set_strace((base_ / "missing" / "trace").string()));
}

}  // namespace
