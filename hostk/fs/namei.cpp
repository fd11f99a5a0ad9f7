// Paths inside the kernel's root: the root, and the walk.
//
// A path is walked one component at a time from a descriptor of the root,
// with the directories passed so far on a stack: ".." pops the stack (never
// below the root), and a symbolic link is read and its target walked in its
// place, from the root when it is absolute. No host call ever sees a path
// with more than one component, so neither ".." nor a link, nor a rename
// during the walk, can lead outside the root.
#include "fs/internal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fs.hpp"
#include "hostk.hpp"
#include "kernel/task.hpp"

namespace hostk {

namespace {

constexpr int kMaxLinks = 40;  // links followed in one walk, as Linux allows

std::atomic<int> root_descriptor{-1};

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
        return hostk::host_error();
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
            return last && errno == ENOENT ? 0 : hostk::host_error();
        struct stat st;
        if (fstat(fd, &st) < 0) {
            long error = hostk::host_error();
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

}  // namespace

int root_fd() { return root_descriptor.load(std::memory_order_acquire); }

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

void fs_boot()
{
    std::signal(SIGPIPE, SIG_IGN);
    int root = open(boot_options().root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int previous = root_descriptor.exchange(root, std::memory_order_acq_rel);
    if (previous >= 0)
        close(previous);
}

}  // namespace hostk
