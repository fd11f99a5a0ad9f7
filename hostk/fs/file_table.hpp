// Files and file tables. A table maps small numbers to reference-counted
// files; a file's host descriptor closes with its last reference, so a close
// in one thread never pulls a file out from under a call in another.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "linux/fs.h"

struct file_ops;

struct hostk_file {
    std::atomic<int> count{1};
    int host_fd = -1;
    const file_ops *ops = nullptr;
    // What the file is, for reports: the path it was opened by (cut to
    // fit), or the kind of socket.
    char name[128] = {};
};

// What a kind of file (FIFO, regular file, terminal, socket) does. Results
// are counts or negative target error numbers.
struct file_ops {
    long (*read)(file *f, void *buf, std::size_t len);
    long (*write)(file *f, const void *buf, std::size_t len);
    // Frees what private_data holds; the host descriptor is closed after.
    void (*release)(file *f);
};

struct files_struct {
    static constexpr int kMaxFds = 1024;
    std::atomic<int> count{1};
    std::mutex lock;
    file *fds[kMaxFds] = {};
};

namespace hostk {

// A new file around a host descriptor, which it owns, with one reference;
// nullptr, with the descriptor closed, when there is no memory for it.
file *file_create(int host_fd, unsigned int target_flags, const file_ops *ops, void *private_data = nullptr);
void file_get(file *f);
// Ends the file whose last reference is gone: its release, its host
// descriptor, its block.
void file_release(file *f);
// Drops a reference, as fput does: inline, as every read and write drops
// one.
inline void file_put(file *f)
{
    if (f->hostk->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        file_release(f);
}

// The kernel's initial table, which every kernel thread uses after
// daemonize; it starts empty.
files_struct *init_files();
// A user process's table: 0, 1 and 2 open on the host's standard streams.
files_struct *files_create_user();
files_struct *files_share(files_struct *files);
// Drops a table reference; the last one closes every descriptor in it.
void files_put(files_struct *files);

// Enters f at the lowest free number of the table (taking over the caller's
// reference); -EMFILE when full.
int fd_install(files_struct *files, file *f);
// Removes the number; -EBADF when it is not open.
int fd_close(files_struct *files, int fd);
// A reference on the file at fd in the table, or nullptr.
file *fd_get(files_struct *files, int fd);
// The open descriptors of the table and the names of their files.
std::vector<std::pair<int, std::string>> fd_names(files_struct *files);

// The status flags of the file at fd, read without a reference, as of a
// moment while the number named that file; false when none is open there.
bool fd_flags(files_struct *files, int fd, unsigned int *flags);

}  // namespace hostk
