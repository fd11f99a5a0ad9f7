// The calls that reach files by path: open, mknod, access.
#include "fs/internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arch/mips/syscalls.hpp"
#include "fs/fs.hpp"
#include "lib/host_format.hpp"

namespace hostk {

namespace {

// What the target keeps of the open flags in the file (f_flags).
constexpr unsigned kOpenOnlyFlags = target::kO_CREAT | target::kO_EXCL | target::kO_NOCTTY | target::kO_TRUNC;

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

}  // namespace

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
        return hostk::host_error();
    file *f = hostk::file_create(fd, target_flags & ~kOpenOnlyFlags, &hostk::path_file_ops);
    if (!f)
        return -target::kENOMEM;
    hostk::host_snprintf(f->hostk->name, sizeof f->hostk->name, "%s", reinterpret_cast<const char *>(path));
    int number = hostk::fd_install(current->files, f);
    if (number < 0)
        fput(f);
    return number;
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
        return hostk::host_error();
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
        return hostk::host_error();
    return 0;
}

}  // namespace hostk
