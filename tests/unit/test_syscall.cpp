// The system-call gate and entry: results, the address limit, descriptor
// tables, fault injection and the trace.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

#include "arch/mips/abi.hpp"
#include "fs/file_table.hpp"
#include "osal_internal.h"
#include "syscall_helpers.hpp"
#include "kernel/sched.hpp"
#include "kernel/task.hpp"
#include "trace_lines.hpp"

#include "linux/jiffies.h"
#include "linux/sched.h"
#include "linux/timer.h"

namespace {

using SyscallTest = RootedKernelTest;

// Runs body in a kernel context on a thread of its own: a task with
// KERNEL_DS and the kernel's initial file table, as a kernel thread has.
template <typename Body> void in_kernel_thread(Body body)
{
    // Setup and teardown mirror each other: current is cleared before the file table, the pid and
    // the task are given up, so the thread does not keep pointing at a task it has released.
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
    // The join makes the call synchronous, so a body may capture the caller's locals by reference
    // and its effects are visible on return.
    thread.join();
}

// Creates a FIFO and returns its descriptor, or a negative error. O_RDWR makes one descriptor both
// ends, so the open does not wait for a peer and a test can read back what it wrote.
long open_fifo(const char *path)
{
    // Both calls are bracketed because the path is a kernel string, which a plain kcall from a
    // user process refuses with EFAULT.
    kcall_bracketed(target::kNR_mknod, arg(path), target::kS_IFIFO | 0666, 0);
    return kcall_bracketed(target::kNR_open, arg(path), target::kO_RDWR, 0);
}

TEST_F(SyscallTest, GateReturnsResultsUnchangedAndMinusOneForEveryFailure)
{
    char buf[8];
    // One bracket spans all the gate calls. The body returns 0 only because bracketed passes on a
    // result; the checks are made inside.
    bracketed([&] {
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/missing"), target::kO_RDONLY, 0), -1);
        EXPECT_EQ(OSAL_syscall3(target::kNR_close, 77, 0, 0), -1);
        EXPECT_EQ(OSAL_syscall3(4999, 0, 0, 0), -1) << "an unknown call";
        // 0x11B6 is 0x1000 | 0x1B6, that is S_IFIFO | 0666 written as one number.
        EXPECT_EQ(OSAL_syscall3(target::kNR_mknod, arg("/fifo"), 0x11B6, 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 3) << "0-2 are the process's";
        // A count of 0 returns 0 at once even though the FIFO is empty, where a blocking read of
        // one byte would wait.
        EXPECT_EQ(OSAL_syscall3(target::kNR_read, 3, arg(buf), 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_write, 3, arg("abc"), 3), 3);
        EXPECT_EQ(OSAL_syscall3(target::kNR_read, 3, arg(buf), 3), 3);
        // read and write reduce their own failures, beside the other calls.
        EXPECT_EQ(OSAL_syscall3(target::kNR_read, 77, arg(buf), 1), -1) << "not open";
        EXPECT_EQ(OSAL_syscall3(target::kNR_write, 3, 0, 3), -1) << "a null buffer";
        EXPECT_EQ(OSAL_syscall3(target::kNR_read, 3, arg(buf), -1), -1) << "a negative count";
        EXPECT_EQ(OSAL_syscall3(target::kNR_getpid, 0, 0, 0), current->pid);
        return 0;
    });
    // The same unknown number gives -1 through the gate and -ENOSYS through kcall, which shows the
    // error before it is reduced. The second check covers the number just below kNR_Linux.
    EXPECT_EQ(kcall(4999), -target::kENOSYS);
    EXPECT_EQ(kcall(target::kNR_Linux - 1), -target::kENOSYS);
}

TEST_F(SyscallTest, KernelThreadsNumberFromZeroInTheInitialTable)
{
    ASSERT_EQ(open_fifo("/fifo"), 3);
    in_kernel_thread([] {
        // The initial table has no descriptors in use, so numbering starts at 0, while the process
        // that opened the FIFO above already had 0 to 2 taken.
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 1);
        // Closing 0 while 1 stays open leaves a gap, and the next open must fill it instead of
        // going on to 2.
        EXPECT_EQ(OSAL_syscall3(target::kNR_close, 0, 0, 0), 0);
        EXPECT_EQ(OSAL_syscall3(target::kNR_open, arg("/fifo"), target::kO_RDWR, 0), 0) << "lowest free first";
        // The initial table belongs to the kernel and not to this thread, so both descriptors are
        // closed by hand.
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
        // The new process has a table of its own, in which 3 is still free although the first
        // process has it open.
        EXPECT_EQ(kcall(target::kNR_fcntl, 3, target::kF_GETFL), -target::kEBADF);
        // Opening a FIFO for reading normally waits for a writer. The first process holds it with
        // O_RDWR, so this open returns at once.
        EXPECT_EQ(kcall_bracketed(target::kNR_open, arg("/fifo"), target::kO_RDONLY), 3);
        EXPECT_EQ(kcall(target::kNR_close, 3), 0);
        EXPECT_EQ(kcall(target::kNR_close, 0), 0);
    });
    other.join();
    // Both numbers closed by the other process are still open here with their own flags, so
    // neither close reached this table.
    EXPECT_EQ(kcall(target::kNR_fcntl, 3, target::kF_GETFL), target::kO_RDWR);
    EXPECT_EQ(kcall(target::kNR_fcntl, 0, target::kF_GETFL), target::kO_RDONLY);
}

TEST_F(SyscallTest, UserSegmentAdmitsOnlyTheProcessesUserMemory)
{
    ASSERT_EQ(open_fifo("/fifo"), 3);
    // A buffer on the test's own stack counts as kernel memory; only blocks from alloc_user_memory
    // lie inside the user segment.
    char kernel_buf[8] = "abc";
    auto *user = static_cast<char *>(hostk::alloc_user_memory(8));
    std::snprintf(user, 8, "/fifo");
    // The four bytes of "/abc" fill the block, leaving no room for a terminator, so reading the
    // path runs past the end of the user memory.
    auto *unterminated = static_cast<char *>(hostk::alloc_user_memory(4));
    std::memcpy(unterminated, "/abc", 4);

    // The cases run in order in the user segment. The buffer at user + 4 with count 5 ends at byte
    // 9 of an 8-byte block, one too far, and the user path opens as 4 because 3 is taken.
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
    // The first case's write succeeds once bracketed, so the segment alone made the difference.
    EXPECT_EQ(kcall_bracketed(target::kNR_write, 3, arg(kernel_buf), 3), 3);
}

TEST_F(SyscallTest, BracketLeavesTheSavedLimitOnSuccessAndFailure)
{
    // Both starting limits are combined with both outcomes, since the bracket has to restore what
    // it found and not a fixed segment.
    for (mm_segment_t caller : {USER_DS, KERNEL_DS}) {
        for (bool failing : {false, true}) {
            set_fs(caller);
            // A count of 1 hits just the next access call and is then used up, so the following
            // pass starts without a fault.
            if (failing)
                hostk::syscall_fail_nth(target::kNR_access, 1, target::kEIO);
            // The path is a kernel string, so the result 0 for a USER_DS caller also shows that
            // the limit was raised inside the bracket. The injected EIO arrives as -1, reduced by
            // the gate.
            long result = bracketed([] { return OSAL_syscall3(target::kNR_access, arg("/"), target::kF_OK, 0); });
            EXPECT_EQ(result, failing ? -1 : 0);
            EXPECT_TRUE(segment_eq(get_fs(), caller)) << "caller segment " << caller.seg << ", failing " << failing;
        }
    }
}

TEST_F(SyscallTest, FaultInjectionFailsTheNthCallOrEveryCall)
{
    // Calls are counted from the moment the fault is set: the first passes, the second fails, and
    // the third passes because the fault is spent.
    hostk::syscall_fail_nth(target::kNR_access, 2, target::kEACCES);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), 0);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), -target::kEACCES);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), 0) << "once only";

    // Unlike the counted fault, this one keeps failing the call until syscall_fail_clear, and it
    // is tied to one call number.
    hostk::syscall_fail_all(target::kNR_getpid, target::kEPERM);
    EXPECT_EQ(kcall(target::kNR_getpid), -target::kEPERM);
    EXPECT_EQ(kcall(target::kNR_getpid), -target::kEPERM);
    EXPECT_EQ(kcall_bracketed(target::kNR_access, arg("/"), 0), 0) << "other calls run";
    hostk::syscall_fail_clear();
    EXPECT_EQ(kcall(target::kNR_getpid), current->pid);

    // The text form is NAME:ERRNO[:N], so this fails the next mknod only.
    EXPECT_TRUE(hostk::syscall_fail_parse("mknod:ENOSPC:1"));
    EXPECT_EQ(kcall_bracketed(target::kNR_mknod, arg("/fifo"), target::kS_IFIFO | 0666), -target::kENOSPC);
    EXPECT_FALSE(std::filesystem::exists(root_ / "fifo")) << "an injected failure does not run the call";
    // One text for each way to be wrong: no error, an unknown error, an unknown call, a count
    // below 1 and a count that is no number.
    for (const char *bad : {"mknod", "mknod:ENOTANERROR", "nocall:EIO", "open:EIO:0", "open:EIO:x"})
        EXPECT_FALSE(hostk::syscall_fail_parse(bad)) << bad;
}

TEST_F(SyscallTest, FaultTextProblemNamesThePartThatIsWrong)
{
    // The message lists the calls by name and in this order, so a call added to the injectable
    // ones has to be added here too.
    const std::string calls = "exit, read, write, open, close, mknod, getpid, access, fcntl, sched_setscheduler, "
                              "socket; in the socket layer sock_create, sockfd_lookup, bind, setsockopt, "
                              "sock_setsockopt, sock_sendmsg, sock_recvmsg";
    // An empty problem means the text is valid. A count must be plain digits from 1 up: signs and
    // an empty count are refused, and so is the twenty-digit one, which is larger than 64 bits can
    // hold.
    struct Case {
        const char *text;
        std::string problem;
    } cases[] = {
        {"open:ENOENT", ""},
        {"bind:EADDRINUSE:2", ""},
        {"mknod", "not of the form NAME:ERRNO[:N]"},
        {"nocall:EIO", "unknown call 'nocall'; the calls are " + calls},
        {":EIO", "unknown call ''; the calls are " + calls},
        {"open:ENOTANERROR", "unknown error 'ENOTANERROR'; give its name, such as EIO or EADDRINUSE"},
        {"open:5", "unknown error '5'; give its name, such as EIO or EADDRINUSE"},
        {"open:EIO:0", "count '0' is not a number from 1 up"},
        {"open:EIO:-1", "count '-1' is not a number from 1 up"},
        {"open:EIO:+1", "count '+1' is not a number from 1 up"},
        {"open:EIO:", "count '' is not a number from 1 up"},
        {"open:EIO:99999999999999999999", "count '99999999999999999999' is not a number from 1 up"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hostk::syscall_fault_problem(c.text), c.problem) << c.text;
    EXPECT_EQ(kcall_bracketed(target::kNR_open, arg("/missing"), target::kO_RDONLY), -target::kENOENT)
        << "a check injects nothing";
}

namespace {

// Set only if the exit call comes back. It is atomic because the kernel thread writes it and the
// test reads it.
std::atomic<bool> exit_returned{false};

// Thread body that ends itself through the gate, using its argument as the exit status. The 99 at
// the end differs from the statuses the tests pass, so a wait result of 99 would mean that exit
// had returned.
int exit_through_gate(void *status)
{
    OSAL_syscall3(target::kNR_exit, reinterpret_cast<long>(status), 0, 0);
    exit_returned = true;
    return 99;
}

}  // namespace

TEST_F(SyscallTest, ExitEndsTheCallingThread)
{
    // The status 7 travels as the thread's pointer argument and is turned back into a number in
    // the body.
    pid_t pid = kernel_thread(exit_through_gate, reinterpret_cast<void *>(7L), CLONE_FS | CLONE_FILES | CLONE_SIGHAND);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(hostk::wait_task_exit(pid, 10000), 7);
    EXPECT_FALSE(exit_returned);
}

TEST_F(SyscallTest, SchedSetschedulerTakesFifoPrioritiesOneTo99)
{
    // Priorities 0 and 100 lie just outside the range 1 to 99. A pid of 0 means the calling task,
    // a negative one is invalid (EINVAL), and a pid no task has gives ESRCH.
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
        // The call is bracketed because the record lies on the test's stack, which the user
        // segment would refuse.
        EXPECT_EQ(kcall_bracketed(target::kNR_sched_setscheduler, c.pid, c.policy, arg(&param)), c.expected)
            << c.pid << " " << c.policy << " " << c.priority;
    }
    // The last successful case set priority 99 and the refused ones followed it, so finding 99
    // here shows that they changed nothing.
    EXPECT_EQ(current->policy, target::kSCHED_FIFO);
    EXPECT_EQ(current->rt_priority, 99);
}

// Formats an address as the trace prints it, in lower-case hex with a leading 0x, for building
// expected lines. A null pointer is shown as NULL in the trace and does not go through here.
std::string hex(const void *address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%#lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

TEST_F(SyscallTest, TraceShowsTargetArgumentsAndResults)
{
    // The destination "-" sends the trace to the kernel log, where each line can be read back.
    ASSERT_TRUE(hostk::set_strace("-"));
    char buf[64];
    sched_param param{5};
    // The fault makes the one socket call below fail, so that a line with the INJECTED mark can be
    // checked.
    hostk::syscall_fail_nth(target::kNR_socket, 1, target::kEACCES);
    // The cases build on each other: mknod creates the FIFO, open makes it descriptor 3, and
    // F_SETFL adds O_NONBLOCK, without which the read of the empty FIFO would wait instead of
    // giving EAGAIN. F_GETFL then shows 0x82, the target's 0x80 for O_NONBLOCK plus 2 for O_RDWR.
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
        // Clearing the log first lets each case be compared with exactly one line.
        hostk::clear_log();
        kcall_bracketed(c.number, c.a0, c.a1, c.a2);
        EXPECT_EQ(kernel_log(), c.line + "\n");
    }
    // From here the caller is limited to user memory, so the same path that was printed as a
    // string above is now refused and shown as an address.
    set_fs(USER_DS);
    hostk::clear_log();
    kcall(target::kNR_access, arg("/var-x"), target::kF_OK);
    EXPECT_EQ(kernel_log(), "access(" + hex("/var-x") + ", F_OK) = -1 EFAULT (Bad address)\n")
        << "a path the caller may not pass is shown by its address";
}

// Buffers as strace shows them: C escapes, octal for the rest (three digits
// where a digit follows), cut at the string limit with "..." after; of a
// read, what it filled. Where there is nothing the task may pass (after a
// failed read, outside its memory, nothing mapped), the address.
TEST_F(SyscallTest, TraceShowsBuffersAsStraceDoes)
{
    ASSERT_EQ(open_fifo("/fifo"), 3);
    // Non-blocking mode lets the first case read the empty FIFO and get EAGAIN at once.
    ASSERT_EQ(kcall(target::kNR_fcntl, 3, target::kF_SETFL, target::kO_RDWR | target::kO_NONBLOCK), 0);
    // A page without access rights gives an address that is valid as a number but cannot be read.
    void *unmapped = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    char buf[64];
    const std::string forty(40, 'x');
    // The length is given because the data starts with a NUL. The literal is split so that \0 does
    // not absorb the digit 1 and \x7f does not absorb the letter a. The NUL is traced as \000
    // because a digit follows it; the other bytes have three octal digits anyway.
    const std::string binary("\0" "1\x7f" "a\x80\xff", 6);
    // The FIFO carries data from case to case: ten bytes written are read back whole, then five of
    // the next eight. Dots appear only when something was cut, so eight bytes at limit 8 have
    // none, while three bytes at limit 0 show as "" with dots. On descriptor 77 the answer is
    // EBADF, as the descriptor is checked before the buffer.
    struct Case {
        std::size_t limit;
        long number, a0;
        const void *buffer;
        long count;
        std::string line;
    } cases[] = {
        {8, target::kNR_read, 3, buf, 64,
         "read(3, " + hex(buf) + ", 64) = -1 EAGAIN (Resource temporarily unavailable)"},
        {8, target::kNR_write, 3, "0123456789", 10, "write(3, \"01234567\"..., 10) = 10"},
        {8, target::kNR_read, 3, buf, 64, "read(3, \"01234567\"..., 64) = 10"},
        {8, target::kNR_write, 3, "01234567", 8, "write(3, \"01234567\", 8) = 8"},
        {8, target::kNR_read, 3, buf, 5, "read(3, \"01234\", 5) = 5"},
        {8, target::kNR_write, 3, "\"\\\t\n\r\f\v", 7, "write(3, \"\\\"\\\\\\t\\n\\r\\f\\v\", 7) = 7"},
        {8, target::kNR_write, 3, binary.data(), 6, "write(3, \"\\0001\\177a\\200\\377\", 6) = 6"},
        {8, target::kNR_write, 3, "", 0, "write(3, \"\", 0) = 0"},
        {0, target::kNR_write, 3, "abc", 3, "write(3, \"\"..., 3) = 3"},
        {32, target::kNR_write, 3, forty.data(), 40, "write(3, \"" + forty.substr(0, 32) + "\"..., 40) = 40"},
        {8, target::kNR_write, 3, unmapped, 4, "write(3, " + hex(unmapped) + ", 4) = -1 EFAULT (Bad address)"},
        {8, target::kNR_write, 77, unmapped, 4, "write(77, " + hex(unmapped) + ", 4) = -1 EBADF (Bad file descriptor)"},
    };
    for (const Case &c : cases) {
        // The trace is set up again in each pass because the string limit belongs to its options;
        // the false leaves out the time of day.
        ASSERT_TRUE(hostk::set_strace("-", {c.limit, false}));
        hostk::clear_log();
        kcall_bracketed(c.number, c.a0, arg(c.buffer), c.count);
        EXPECT_EQ(kernel_log(), c.line + "\n");
    }
    auto *user = static_cast<char *>(hostk::alloc_user_memory(4));
    std::memcpy(user, "user", 4);
    hostk::clear_log();
    // These two calls are not bracketed, so the task's own limit decides what may be shown. The
    // limit of 8 left by the last case cuts neither string.
    kcall(target::kNR_write, 3, arg(user), 4);
    kcall(target::kNR_write, 3, arg("kernel"), 6);
    EXPECT_EQ(kernel_log(), "write(3, \"user\", 4) = 4\nwrite(3, " + hex("kernel") + ", 6) = -1 EFAULT (Bad address)\n")
        << "a user process's own memory is shown, kernel memory is not";
    munmap(unmapped, 4096);
}

// Into the kernel log a line goes as one printk takes it, as on the target:
// a longer one is cut and ends in "...", and the next line starts on a line
// of its own. A file takes it whole.
TEST_F(SyscallTest, TraceLineTooLongForPrintkIsCutInTheLog)
{
    ASSERT_EQ(open_fifo("/fifo"), 3);
    // The data is shorter than the string limit of 2000 set below, so any cut comes from printk
    // and not from the trace's own limit.
    const std::string data(1500, 'd');
    std::string file = (base_ / "trace").string();
    hostk::clear_log();
    for (const std::string &destination : {std::string("-"), file}) {
        ASSERT_TRUE(hostk::set_strace(destination, {2000, false}));
        kcall_bracketed(target::kNR_write, 3, arg(data.data()), 1500);
        // A short line follows the long one to show that it still starts on a line of its own
        // after the cut.
        kcall(target::kNR_close, 9);
    }
    // An empty destination ends the trace before the file and the log are read.
    ASSERT_TRUE(hostk::set_strace(""));
    const std::string whole = "write(3, \"" + data + "\", 1500) = 1500\n";
    const std::string close = "close(9) = -1 EBADF (Bad file descriptor)\n";
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), whole + close);
    // The log keeps 1016 characters of the line. With the "<7>" in front and the dots and newline
    // behind, that makes 1023.
    EXPECT_EQ(hostk::dmesg(true), "<7>" + whole.substr(0, 1016) + "...\n<7>" + close);
}

// A line carries its task whenever the table holds another (the kernel's
// own ksoftirqd aside), as strace -f marks lines once a second process
// appears, and no longer once it has gone.
TEST_F(SyscallTest, TraceLinesCarryTheirTaskWhileThereIsAnother)
{
    // Using a timer brings up ksoftirqd, and this is done before tracing so that it does not
    // appear midway. The timer is set far ahead and deleted at once, so its empty callback has no
    // part in the test.
    timer_list timer;
    setup_timer(&timer, [](unsigned long) {}, 0);
    mod_timer(&timer, jiffies + 100000);
    del_timer(&timer);
    ASSERT_TRUE(eventually([] { return hostk::task_count() == 2; })) << "ksoftirqd runs";
    ASSERT_TRUE(hostk::set_strace("-"));
    const std::string self = std::to_string(current->pid);
    kcall(target::kNR_getpid);
    // Two promises fix the order: called holds the test back until the peer has made its call, and
    // done keeps the peer alive until the test has made its second one.
    std::promise<void> called, done;
    std::string peer;
    std::thread other([&] {
        hostk::UserProcess process("peer");
        peer = std::to_string(current->pid);
        kcall(target::kNR_getpid);
        called.set_value();
        done.get_future().wait();
    });
    called.get_future().wait();
    kcall(target::kNR_getpid);
    done.set_value();
    other.join();
    // The peer has been joined and its process is gone, so this line has to appear without a task
    // mark again.
    kcall(target::kNR_getpid);
    // Four lines in a fixed order: the test alone, the peer marked, the test marked while the peer
    // lives, and the test alone once more.
    EXPECT_EQ(kernel_log(), "getpid() = " + self + "\n[pid " + peer + " peer] getpid() = " + peer + "\n[pid " + self +
                                " test] getpid() = " + self + "\ngetpid() = " + self + "\n");
}

// The time of day comes after the task, as strace -tt puts it; only its
// form is checked, as the clock may be anywhere.
TEST_F(SyscallTest, TraceTimeOfDayFollowsTheTask)
{
    // The second option turns on the time of day; 32 is the string limit, which getpid does not
    // use.
    ASSERT_TRUE(hostk::set_strace("-", {32, true}));
    // Made before the peer exists, so this line carries no task mark and begins directly with the
    // time.
    kcall(target::kNR_getpid);
    std::string peer;
    std::thread other([&] {
        hostk::UserProcess process("peer");
        peer = std::to_string(current->pid);
        kcall(target::kNR_getpid);
    });
    other.join();
    std::istringstream log(kernel_log());
    std::string own_line, peer_line, more;
    std::getline(log, own_line);
    std::getline(log, peer_line);
    // A third line would mean that something beyond the two getpid calls was traced.
    EXPECT_FALSE(std::getline(log, more)) << more;
    const std::string peer_task = "[pid " + peer + " peer] ";
    EXPECT_TRUE(starts_with_time_of_day(own_line)) << own_line;
    // The clock's value is unknown, so the line is cut at the length of the time's form and only
    // the rest is compared.
    EXPECT_EQ(own_line.substr(kTimeOfDayForm.size()), "getpid() = " + std::to_string(current->pid));
    // This has to hold before going on, because the checks below cut the line at the length of
    // this mark.
    ASSERT_TRUE(peer_line.starts_with(peer_task)) << peer_line;
    EXPECT_TRUE(starts_with_time_of_day(peer_line.substr(peer_task.size()))) << peer_line;
    EXPECT_EQ(peer_line.substr(peer_task.size() + kTimeOfDayForm.size()), "getpid() = " + peer);
}

TEST_F(SyscallTest, TraceGoesToAFileAndShowsExit)
{
    std::string file = (base_ / "trace").string();
    ASSERT_TRUE(hostk::set_strace(file));
    // The null argument becomes exit status 0, which both the wait below and the trace line show.
    pid_t pid = kernel_thread(exit_through_gate, nullptr, CLONE_FS | CLONE_FILES | CLONE_SIGHAND);
    ASSERT_GT(pid, 0);
    // Waiting for the thread fixes the order of the lines and leaves the process alone again, so
    // the close that follows is traced without a mark.
    ASSERT_EQ(hostk::wait_task_exit(pid, 10000), 0);
    kcall(target::kNR_close, 9);
    ASSERT_TRUE(hostk::set_strace(""));
    // Repeats the close with the trace off; the file must still hold just one line for it.
    kcall(target::kNR_close, 9);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The exit line ends in "= ?" because the call does not return and so has no result to show.
    EXPECT_EQ(text.str(),
              "[pid " + std::to_string(pid) + " test] exit(0) = ?\nclose(9) = -1 EBADF (Bad file descriptor)\n")
        << "the thread's line names it, as the process was there too";
    // With a file as destination, nothing of the trace may reach the kernel log.
    EXPECT_EQ(kernel_log(), "");
    // The directory does not exist, so the file cannot be created and set_strace reports that by
    // returning false.
    EXPECT_FALSE(hostk::set_strace((base_ / "missing" / "trace").string()));
}

}  // namespace
