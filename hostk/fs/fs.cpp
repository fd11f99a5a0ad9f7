// Paths inside the kernel's root, and the file calls on them: open, read,
// write, mknod, access, fcntl.
//
// A path is walked one component at a time from a descriptor of the root,
// with the directories passed so far on a stack: ".." pops the stack (never
// below the root), and a symbolic link is read and its target walked in its
// place, from the root when it is absolute. No host call ever sees a path
// with more than one component, so neither ".." nor a link, nor a rename
// during the walk, can lead outside the root.
#include "fs/fs.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/host_format.hpp"
#include "hostk.hpp"
#include "arch/mips/syscall.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/sched.h"

namespace {

constexpr std::size_t kPathMax = 4096;  // the target's PATH_MAX, terminator included
constexpr int kMaxLinks = 40;           // links followed in one walk, as Linux allows

long host_error() { return -hostk::target_errno(errno); }

// ----- the root ---------------------------------------------------------------

// A descriptor of the booted kernel's root directory, opened at boot; -1
// when it cannot be opened.
std::atomic<int> root_descriptor{-1};

int root_fd() { return root_descriptor.load(std::memory_order_acquire); }

// ----- the walk ---------------------------------------------------------------

constexpr std::size_t kNameMax = 255;  // the longest component, as NAME_MAX

// The directories from the root down to where the walk stands. The root's
// descriptor is borrowed; the others are the walk's own. It holds as many
// as the deepest path of kPathMax characters needs; links can lead deeper
// only with -ENAMETOOLONG.
class DirStack {
public:
    explicit DirStack(int root) { dirs_[depth_++] = root; }
    ~DirStack() { to_root(); }
    DirStack(const DirStack &) = delete;
    DirStack &operator=(const DirStack &) = delete;

    int top() const { return dirs_[depth_ - 1]; }
    // Takes over dir; false (dir closed) when the stack is full.
    bool down(int dir)
    {
        if (depth_ == kDepth) {
            close(dir);
            return false;
        }
        dirs_[depth_++] = dir;
        return true;
    }
    void up()
    {
        if (depth_ > 1)
            close(dirs_[--depth_]);
    }
    void to_root()
    {
        while (depth_ > 1)
            up();
    }

private:
    static constexpr std::size_t kDepth = kPathMax / 2 + 1;
    int dirs_[kDepth];
    std::size_t depth_ = 0;
};

// The part of a path still to walk, kept at the end of its block so that a
// link's target can be put in front of it.
class PendingPath {
public:
    // false when the text does not fit in front of what is pending.
    bool prepend(const char *text, std::size_t length)
    {
        std::size_t separator = start_ < sizeof text_ ? 1 : 0;
        if (length + separator > start_)
            return false;
        if (separator)
            text_[--start_] = '/';
        start_ -= length;
        std::memcpy(text_ + start_, text, length);
        return true;
    }
    // Whether a component is still to come.
    bool more() const
    {
        for (std::size_t at = start_; at < sizeof text_; ++at)
            if (text_[at] != '/')
                return true;
        return false;
    }
    // Takes the next component into name: its length, 0 when none is left,
    // or -ENAMETOOLONG.
    long next(char (&name)[kNameMax + 1])
    {
        while (start_ < sizeof text_ && text_[start_] == '/')
            ++start_;
        std::size_t end = start_;
        while (end < sizeof text_ && text_[end] != '/')
            ++end;
        std::size_t length = end - start_;
        if (length > kNameMax)
            return -target::kENAMETOOLONG;
        std::memcpy(name, text_ + start_, length);
        name[length] = '\0';
        start_ = end;
        return static_cast<long>(length);
    }

private:
    // A path and, in front of it, the targets of the links met so far.
    char text_[2 * kPathMax];
    std::size_t start_ = sizeof text_;
};

// Where a path leads: the directory that holds its last component (top of
// dirs) and the component's name ("." when the path names a directory that
// the walk entered).
struct Resolved {
    explicit Resolved(int root) : dirs(root) {}
    DirStack dirs;
    char name[kNameMax + 1] = ".";
};

void set_name(Resolved &out, const char *name)
{
    std::size_t length = std::strlen(name);
    std::memcpy(out.name, name, length + 1);
}

// Follows the link at fd, the component before what is pending: its target
// goes in front of it, from the root when absolute. 0 or a negative target
// error number.
long follow_link(int fd, int &links, PendingPath &pending, Resolved &out)
{
    char target[kPathMax];
    ssize_t length = readlinkat(fd, "", target, sizeof target - 1);
    close(fd);
    if (length < 0)
        return host_error();
    if (++links > kMaxLinks)
        return -target::kELOOP;
    if (!pending.prepend(target, static_cast<std::size_t>(length)))
        return -target::kENAMETOOLONG;
    if (length > 0 && target[0] == '/')
        out.dirs.to_root();
    set_name(out, ".");
    return 0;
}

// Walks path inside the root. A link in the last component is followed only
// with follow_last; a last component that does not exist is no error (the
// caller may create it). 0 or a negative target error number.
long resolve(const char *path, std::size_t length, bool follow_last, Resolved &out)
{
    PendingPath pending;
    pending.prepend(path, length);
    int links = 0;
    char name[kNameMax + 1];
    for (;;) {
        long got = pending.next(name);
        if (got < 0)
            return got;
        if (got == 0)
            return 0;
        if (std::strcmp(name, ".") == 0)
            continue;
        if (std::strcmp(name, "..") == 0) {
            out.dirs.up();
            continue;
        }
        bool last = !pending.more();
        set_name(out, name);
        if (last && !follow_last)
            return 0;
        int fd = openat(out.dirs.top(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return last && errno == ENOENT ? 0 : host_error();
        struct stat st;
        if (fstat(fd, &st) < 0) {
            long error = host_error();
            close(fd);
            return error;
        }
        if (S_ISLNK(st.st_mode)) {
            if (long error = follow_link(fd, links, pending, out); error)
                return error;
            continue;
        }
        if (last) {
            close(fd);
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(fd);
            return -target::kENOTDIR;
        }
        if (!out.dirs.down(fd))
            return -target::kENAMETOOLONG;
        set_name(out, ".");
    }
}

// Resolves the path argument of a call: copy, walk.
long resolve_argument(long address, bool follow_last, Resolved &out)
{
    const char *string = reinterpret_cast<const char *>(address);
    long length = hostk::user_strnlen(string, kPathMax);
    if (length < 0)
        return length;
    if (static_cast<std::size_t>(length) >= kPathMax)
        return -target::kENAMETOOLONG;
    if (length == 0)
        return -target::kENOENT;
    char path[kPathMax];
    std::memcpy(path, string, static_cast<std::size_t>(length));
    return resolve(path, static_cast<std::size_t>(length), follow_last, out);
}

// ----- transfers --------------------------------------------------------------

// A file's flags change under calls on it in other threads (fcntl F_SETFL
// beside a read), so they are read and written whole, atomically.
unsigned file_flags(const file *f) { return __atomic_load_n(&f->f_flags, __ATOMIC_RELAXED); }

bool nonblocking(const file *f) { return file_flags(f) & target::kO_NONBLOCK; }

long host_transfer(int fd, void *buf, std::size_t len, bool writing)
{
    return writing ? ::write(fd, buf, len) : ::read(fd, buf, len);
}

// A transfer on a non-blocking host descriptor. A blocking file waits for
// the descriptor when it is not ready, and a blocking write goes on until
// all is written, as a blocking write on a FIFO does; a signal ends the wait
// (with what was written so far, or EINTR).
long path_transfer(file *f, void *buf, std::size_t len, bool writing)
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
        long error = errno == EAGAIN || errno == EWOULDBLOCK ? -target::kEAGAIN : host_error();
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
    return n < 0 ? host_error() : n;
}

long shared_read(file *f, void *buf, std::size_t len) { return shared_transfer(f, buf, len, false); }
long shared_write(file *f, const void *buf, std::size_t len)
{
    return shared_transfer(f, const_cast<void *>(buf), len, true);
}

// ----- the calls ----------------------------------------------------------------

// A reference on a file of the current table, dropped at scope end.
class FileRef {
public:
    explicit FileRef(long fd) : file_(hostk::fd_get(current->files, static_cast<int>(fd))) {}
    ~FileRef()
    {
        if (file_)
            fput(file_);
    }
    FileRef(const FileRef &) = delete;
    FileRef &operator=(const FileRef &) = delete;
    file *operator->() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    file *get() const { return file_; }

private:
    file *file_;
};

// What the target keeps of the open flags in the file (f_flags).
constexpr unsigned kOpenOnlyFlags = target::kO_CREAT | target::kO_EXCL | target::kO_NOCTTY | target::kO_TRUNC;
// What F_SETFL may change, of the flags the kernel carries.
constexpr unsigned kSetflFlags = target::kO_APPEND | target::kO_NONBLOCK;
// The largest transfer of one call, as on Linux.
constexpr long kMaxTransfer = 0x7ffff000;

long sys_open(long path, long flags, long mode, long)
{
    auto target_flags = static_cast<unsigned>(flags);
    constexpr unsigned kExclusive = target::kO_CREAT | target::kO_EXCL;
    bool follow = !(target_flags & target::kO_NOFOLLOW) && (target_flags & kExclusive) != kExclusive;
    int root = root_fd();
    if (root < 0)
        return -target::kENOENT;
    Resolved at(root);
    if (long error = resolve_argument(path, follow, at); error)
        return error;
    // O_NOFOLLOW also for a last component that the walk found no link: one
    // put there since cannot lead outside. The host descriptor never makes a
    // controlling terminal and never blocks.
    int host_flags = static_cast<int>(hostk::host_open_flags(target_flags & ~target::kO_NONBLOCK)) | O_NOFOLLOW |
                     O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    mode_t host_mode = hostk::host_mode(static_cast<unsigned>(mode) & 07777);
    int fd = openat(at.dirs.top(), at.name, host_flags, host_mode);
    if (fd < 0)
        return host_error();
    file *f = hostk::file_create(fd, target_flags & ~kOpenOnlyFlags, &hostk::path_file_ops);
    if (!f)
        return -target::kENOMEM;
    hostk::host_snprintf(f->hostk->name, sizeof f->hostk->name, "%s", reinterpret_cast<const char *>(path));
    int number = hostk::fd_install(current->files, f);
    if (number < 0)
        fput(f);
    return number;
}

long sys_read(long fd, long buf, long count, long)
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
    if (!f->hostk->ops || !f->hostk->ops->read)
        return -target::kEINVAL;
    return f->hostk->ops->read(f.get(), buffer, len);
}

long sys_write(long fd, long buf, long count, long)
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
    if (!f->hostk->ops || !f->hostk->ops->write)
        return -target::kEINVAL;
    return f->hostk->ops->write(f.get(), buffer, len);
}

// FIFOs and regular files; devices and directories need privileges (or
// mkdir) on Linux, and anything else is no file type.
long check_mknod_type(unsigned type)
{
    switch (type) {
    case target::kS_IFIFO:
    case target::kS_IFREG:
        return 0;
    case target::kS_IFCHR:
    case target::kS_IFBLK:
    case target::kS_IFDIR:
        return -target::kEPERM;
    default:
        return -target::kEINVAL;
    }
}

long sys_mknod(long path, long mode, long, long)
{
    auto target_mode = static_cast<unsigned>(mode);
    unsigned type = target_mode & target::kS_IFMT;
    if (!type)
        type = target::kS_IFREG;
    if (long error = check_mknod_type(type); error)
        return error;
    int root = root_fd();
    if (root < 0)
        return -target::kENOENT;
    Resolved at(root);
    if (long error = resolve_argument(path, false, at); error)
        return error;
    if (mknodat(at.dirs.top(), at.name, hostk::host_mode(type | (target_mode & 07777)), 0) < 0)
        return host_error();
    return 0;
}

long sys_access(long path, long mode, long, long)
{
    constexpr long kModes = target::kR_OK | target::kW_OK | target::kX_OK;
    if (mode & ~kModes)
        return -target::kEINVAL;
    int root = root_fd();
    if (root < 0)
        return -target::kENOENT;
    Resolved at(root);
    if (long error = resolve_argument(path, true, at); error)
        return error;
    // The walk found no link in the last component; one put there since is
    // not followed.
    if (faccessat(at.dirs.top(), at.name, hostk::host_access_mode(static_cast<int>(mode)),
                  AT_SYMLINK_NOFOLLOW) < 0)
        return host_error();
    return 0;
}

long set_file_flags(file *f, unsigned requested)
{
    unsigned old_flags = file_flags(f);
    unsigned flags = (old_flags & ~kSetflFlags) | (requested & kSetflFlags);
    // The host learns of O_APPEND only on a descriptor of its own: a shared
    // standard stream keeps the host's flags.
    bool append_changed = (flags ^ old_flags) & target::kO_APPEND;
    if (append_changed && f->hostk->ops == &hostk::path_file_ops) {
        int host = static_cast<int>(hostk::host_open_flags(flags & target::kO_APPEND)) | O_NONBLOCK;
        if (fcntl(f->hostk->host_fd, F_SETFL, host) < 0)
            return host_error();
    }
    __atomic_store_n(&f->f_flags, flags, __ATOMIC_RELAXED);
    return 0;
}

long sys_fcntl(long fd, long cmd, long arg, long)
{
    FileRef f(fd);
    if (!f)
        return -target::kEBADF;
    switch (cmd) {
    case target::kF_GETFL:
        return file_flags(f.get());
    case target::kF_SETFL:
        return set_file_flags(f.get(), static_cast<unsigned>(arg));
    default:
        return -target::kEINVAL;
    }
}

const hostk::SyscallRegistration open_call{target::kNR_open, "open", sys_open};
const hostk::SyscallRegistration read_call{target::kNR_read, "read", sys_read};
const hostk::SyscallRegistration write_call{target::kNR_write, "write", sys_write};
const hostk::SyscallRegistration mknod_call{target::kNR_mknod, "mknod", sys_mknod};
const hostk::SyscallRegistration access_call{target::kNR_access, "access", sys_access};
const hostk::SyscallRegistration fcntl_call{target::kNR_fcntl, "fcntl", sys_fcntl};

}  // namespace

namespace hostk {

const file_ops path_file_ops{path_read, path_write, nullptr};
const file_ops shared_stream_ops{shared_read, shared_write, nullptr};

void fs_boot()
{
    std::signal(SIGPIPE, SIG_IGN);
    int root = open(boot_options().root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int previous = root_descriptor.exchange(root, std::memory_order_acq_rel);
    if (previous >= 0)
        close(previous);
}

}  // namespace hostk
