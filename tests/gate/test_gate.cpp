// The MIPS o32 gate against the machine's own system calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "osal_internal.h"

namespace {

long arg(const void *address) { return reinterpret_cast<long>(address); }

TEST(GateTest, FailureIsMinusOneWhateverTheErrorNumber)
{
    // The two calls fail with different errors, ENOENT (2) here and EBADF (9) below, so a gate
    // returning the negated number would give -2 or -9.
    EXPECT_EQ(OSAL_syscall3(SYS_open, arg("/no/such/path/for/the/gate"), O_RDONLY, 0), -1);
    EXPECT_EQ(OSAL_syscall3(SYS_close, -1, 0, 0), -1);
}

TEST(GateTest, ResultsPassThroughUnchanged)
{
    EXPECT_EQ(OSAL_syscall3(SYS_getpid, 0, 0, 0), getpid());

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(OSAL_syscall3(SYS_write, pipe_fds[1], arg("hello"), 5), 5);
    char buf[8];
    // Asking for zero bytes yields 0 and leaves all five in the pipe, so the next read returns 5
    // of the 8 requested without blocking.
    EXPECT_EQ(OSAL_syscall3(SYS_read, pipe_fds[0], arg(buf), 0), 0);
    EXPECT_EQ(OSAL_syscall3(SYS_read, pipe_fds[0], arg(buf), sizeof buf), 5);

    int fd = OSAL_syscall3(SYS_open, arg("/"), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    // Asks through libc, independently of the gate.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "a real descriptor";
    EXPECT_EQ(OSAL_syscall3(SYS_close, fd, 0, 0), 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
