// The fcntl call: a file's status flags.
#include "fs/internal.hpp"

#include <fcntl.h>

#include "arch/mips/syscalls.hpp"
#include "fs/fs.hpp"

namespace hostk {

namespace {

// What F_SETFL may change, of the flags the kernel carries.
constexpr unsigned kSetflFlags = target::kO_APPEND | target::kO_NONBLOCK;

unsigned setfl_flags(unsigned old_flags, unsigned requested)
{
    return (old_flags & ~kSetflFlags) | (requested & kSetflFlags);
}

long set_file_flags(file *f, unsigned requested)
{
    unsigned old_flags = file_flags(f);
    unsigned flags = setfl_flags(old_flags, requested);
    // The host learns of O_APPEND only on a descriptor of its own: a shared
    // standard stream keeps the host's flags.
    bool append_changed = (flags ^ old_flags) & target::kO_APPEND;
    if (append_changed && f->hostk->ops == &hostk::path_file_ops) {
        int host = static_cast<int>(hostk::host_open_flags(flags & target::kO_APPEND)) | O_NONBLOCK;
        if (fcntl(f->hostk->host_fd, F_SETFL, host) < 0)
            return hostk::host_error();
    }
    __atomic_store_n(&f->f_flags, flags, __ATOMIC_RELAXED);
    return 0;
}

}  // namespace

// The flags alone need no reference on the file: F_GETFL, and an F_SETFL
// that would change nothing, as when a queue sets the mode it already has.
long sys_fcntl(long fd, long cmd, long arg, long)
{
    if (cmd == target::kF_GETFL || cmd == target::kF_SETFL) {
        unsigned flags;
        if (!hostk::fd_flags(current->files, static_cast<int>(fd), &flags))
            return -target::kEBADF;
        if (cmd == target::kF_GETFL)
            return flags;
        if (setfl_flags(flags, static_cast<unsigned>(arg)) == flags)
            return 0;
    }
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

}  // namespace hostk
