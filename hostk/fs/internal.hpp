// What the file calls of fs/ share: the path walk inside the kernel's root
// (namei.cpp), a reference on a file of the current table, and a file's
// flags.
#pragma once

#include <cstddef>
#include <unistd.h>

#include "fs/file_table.hpp"

#include "arch/mips/abi.hpp"
#include "linux/fs.h"
#include "linux/sched.h"

namespace hostk {

constexpr std::size_t kPathMax = 4096;  // the target's PATH_MAX, terminator included
constexpr std::size_t kNameMax = 255;   // the longest component, as NAME_MAX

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

// Where a path leads: the directory that holds its last component (top of
// dirs) and the component's name ("." when the path names a directory that
// the walk entered).
struct Resolved {
    explicit Resolved(int root) : dirs(root) {}
    DirStack dirs;
    char name[kNameMax + 1] = ".";
};

// A descriptor of the booted kernel's root directory; -1 when it could not
// be opened at boot.
int root_fd();
// Resolves the path argument of a call inside the root: copies it as the
// current task may pass it, and walks it. A link in the last component is
// followed only with follow_last; a last component that does not exist is
// no error (the caller may create it). 0 or a negative target error number.
long resolve_argument(long address, bool follow_last, Resolved &out);

// A file's flags change under calls on it in other threads (fcntl F_SETFL
// beside a read), so they are read and written whole, atomically.
inline unsigned file_flags(const file *f) { return __atomic_load_n(&f->f_flags, __ATOMIC_RELAXED); }

inline bool nonblocking(const file *f) { return file_flags(f) & target::kO_NONBLOCK; }

// A reference on a file of the current table, dropped at scope end.
class FileRef {
public:
    explicit FileRef(long fd) : file_(hostk::fd_get(current->files, static_cast<int>(fd))) {}
    ~FileRef()
    {
        if (file_)
            file_put(file_);
    }
    FileRef(const FileRef &) = delete;
    FileRef &operator=(const FileRef &) = delete;
    file *operator->() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    file *get() const { return file_; }

private:
    file *file_;
};

}  // namespace hostk
