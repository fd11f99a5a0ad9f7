// The read and write calls, and the transfers of files reached by path and
// of the standard streams that user processes share with the host.
#include "fs/internal.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "arch/mips/syscalls.hpp"
#include "fs/fs.hpp"
#include "kernel/task.hpp"

namespace hostk {

namespace {

// The largest transfer of one call, as on Linux.
constexpr long kMaxTransfer = 0x7ffff000;

// The host's read or write. Outside the sanitizers they are made without
// the C library's wrappers, which are cancellation points and pay for that
// on every call (hostk never cancels a thread), and on x86-64 with the
// instruction itself, which spares the return from a wrapper's frame: after
// a host call the processor's return predictions are spent, so each frame
// that returns across it costs. The sanitizers see the transfers through
// the wrappers: what a buffer holds, and the order that a message written
// and read gives between two threads.
long host_transfer(int fd, void *buf, std::size_t len, bool writing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return writing ? ::write(fd, buf, len) : ::read(fd, buf, len);
#elif defined(__x86_64__)
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(writing ? SYS_write : SYS_read), "D"(fd), "S"(buf), "d"(len)
                 : "rcx", "r11", "memory");
    if (result < 0 && result >= -4095) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
#else
    return ::syscall(writing ? SYS_write : SYS_read, fd, buf, len);
#endif
}

// A transfer on a non-blocking host descriptor. A blocking file waits for
// the descriptor when it is not ready, and a blocking write goes on until
// all is written, as a blocking write on a FIFO does; a signal ends the wait
// (with what was written so far, or EINTR).
// Inline in sys_read and sys_write, which reach it without a frame of
// its own (see host_transfer).
[[gnu::always_inline]] inline long path_transfer(file *f, void *buf, std::size_t len, bool writing)
{
    int fd = f->hostk->host_fd;
    auto *bytes = static_cast<char *>(buf);
    std::size_t done = 0;
    for (;;) {
        long n = host_transfer(fd, bytes + done, len - done, writing);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            if (!writing || done == len || nonblocking(f))
                return static_cast<long>(done);
            continue;
        }
        if (errno == EINTR)
            continue;
        long error = errno == EAGAIN || errno == EWOULDBLOCK ? -target::kEAGAIN : hostk::host_error();
        if (error == -target::kEAGAIN && !nonblocking(f))
            error = hostk::wait_host_fd(fd, writing ? POLLOUT : POLLIN);
        if (error < 0)
            return done ? static_cast<long>(done) : error;
    }
}

long path_read(file *f, void *buf, std::size_t len) { return path_transfer(f, buf, len, false); }
long path_write(file *f, const void *buf, std::size_t len)
{
    return path_transfer(f, const_cast<void *>(buf), len, true);
}

// A transfer on a host descriptor that may block: only once it is ready.
long shared_transfer(file *f, void *buf, std::size_t len, bool writing)
{
    int fd = f->hostk->host_fd;
    short events = writing ? POLLOUT : POLLIN;
    if (nonblocking(f)) {
        pollfd p{fd, events, 0};
        if (poll(&p, 1, 0) == 0)
            return -target::kEAGAIN;
    } else if (long error = hostk::wait_host_fd(fd, events); error < 0) {
        return error;
    }
    long n;
    do
        n = host_transfer(fd, buf, len, writing);
    while (n < 0 && errno == EINTR);
    return n < 0 ? hostk::host_error() : n;
}

long shared_read(file *f, void *buf, std::size_t len) { return shared_transfer(f, buf, len, false); }
long shared_write(file *f, const void *buf, std::size_t len)
{
    return shared_transfer(f, const_cast<void *>(buf), len, true);
}

}  // namespace

const file_ops path_file_ops{path_read, path_write, nullptr};
const file_ops shared_stream_ops{shared_read, shared_write, nullptr};

namespace {

// The calls' bodies, inline in each handler and in its form for the gate.
[[gnu::always_inline]] inline long read_file(long fd, long buf, long count)
{
    FileRef f(fd);
    if (!f || (file_flags(f.get()) & target::kO_ACCMODE) == target::kO_WRONLY)
        return -target::kEBADF;
    if (count < 0)
        return -target::kEINVAL;
    auto len = static_cast<std::size_t>(count < kMaxTransfer ? count : kMaxTransfer);
    void *buffer = reinterpret_cast<void *>(buf);
    if (!hostk::access_ok(buffer, len))
        return -target::kEFAULT;
    const file_ops *ops = f->hostk->ops;
    if (ops == &path_file_ops)
        return path_transfer(f.get(), buffer, len, false);
    if (!ops || !ops->read)
        return -target::kEINVAL;
    return ops->read(f.get(), buffer, len);
}

[[gnu::always_inline]] inline long write_file(long fd, long buf, long count)
{
    FileRef f(fd);
    if (!f || (file_flags(f.get()) & target::kO_ACCMODE) == target::kO_RDONLY)
        return -target::kEBADF;
    if (count < 0)
        return -target::kEINVAL;
    auto len = static_cast<std::size_t>(count < kMaxTransfer ? count : kMaxTransfer);
    const void *buffer = reinterpret_cast<const void *>(buf);
    if (!hostk::access_ok(buffer, len))
        return -target::kEFAULT;
    const file_ops *ops = f->hostk->ops;
    if (ops == &path_file_ops)
        return path_transfer(f.get(), const_cast<void *>(buffer), len, true);
    if (!ops || !ops->write)
        return -target::kEINVAL;
    return ops->write(f.get(), buffer, len);
}

}  // namespace

long sys_read(long fd, long buf, long count, long) { return read_file(fd, buf, count); }
long sys_write(long fd, long buf, long count, long) { return write_file(fd, buf, count); }

int gate_read(long fd, long buf, long count) { return gate_result(read_file(fd, buf, count)); }
int gate_write(long fd, long buf, long count) { return gate_result(write_file(fd, buf, count)); }

}  // namespace hostk
