// The fcntl call: a file's status flags.
#include "fs/internal.hpp"

#include <fcntl.h>

#include "arch/mips/syscall.hpp"
#include "fs/fs.hpp"

namespace hostk::fs {

namespace {

// What F_SETFL may change, of the flags the kernel carries.
constexpr unsigned kSetflFlags = target::kO_APPEND | target::kO_NONBLOCK;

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
            return hostk::host_error();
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

const SyscallRegistration fcntl_call{target::kNR_fcntl, "fcntl", sys_fcntl};

}  // namespace

}  // namespace hostk::fs
