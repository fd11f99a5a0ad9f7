#include "fs/file_table.hpp"

#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "fs/fs.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/module.h"
#include "linux/sched.h"

namespace {

files_struct kernel_files;
std::atomic<long> open_files{0};

}  // namespace

namespace hostk {

file *file_create(int host_fd, unsigned int target_flags, const file_ops *ops, void *private_data)
{
    file *f = new (std::nothrow) file{};
    hostk_file *h = f ? new (std::nothrow) hostk_file : nullptr;
    if (!h) {
        delete f;
        close(host_fd);
        return nullptr;
    }
    f->f_flags = target_flags;
    f->private_data = private_data;
    f->hostk = h;
    f->hostk->host_fd = host_fd;
    f->hostk->ops = ops;
    open_files.fetch_add(1, std::memory_order_relaxed);
    return f;
}

void file_get(file *f) { f->hostk->count.fetch_add(1, std::memory_order_relaxed); }

files_struct *init_files() { return &kernel_files; }

long files_open() { return open_files.load(std::memory_order_relaxed); }

files_struct *files_create_user()
{
    files_struct *files = new files_struct;
    for (int fd = 0; fd < 3; ++fd) {
        int host_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (host_fd >= 0)
            files->fds[fd] = file_create(host_fd, fd == 0 ? target::kO_RDONLY : target::kO_WRONLY,
                                        &shared_stream_ops);
    }
    return files;
}

files_struct *files_share(files_struct *files)
{
    files->count.fetch_add(1, std::memory_order_relaxed);
    return files;
}

void files_put(files_struct *files)
{
    if (files->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (int fd = 0; fd < files_struct::kMaxFds; ++fd) {
        if (files->fds[fd])
            fput(files->fds[fd]);
        files->fds[fd] = nullptr;
    }
    if (files != &kernel_files)
        delete files;
    else
        files->count.store(1, std::memory_order_relaxed);
}

int fd_install(files_struct *files, file *f)
{
    if (!files)
        return -target::kEMFILE;
    std::lock_guard guard(files->lock);
    for (int fd = 0; fd < files_struct::kMaxFds; ++fd) {
        if (!files->fds[fd]) {
            files->fds[fd] = f;
            return fd;
        }
    }
    return -target::kEMFILE;
}

int fd_close(files_struct *files, int fd)
{
    if (!files)
        return -target::kEBADF;
    file *f;
    {
        std::lock_guard guard(files->lock);
        if (fd < 0 || fd >= files_struct::kMaxFds || !files->fds[fd])
            return -target::kEBADF;
        f = files->fds[fd];
        files->fds[fd] = nullptr;
    }
    fput(f);
    return 0;
}

file *fd_get(files_struct *files, int fd)
{
    if (!files || fd < 0 || fd >= files_struct::kMaxFds)
        return nullptr;
    std::lock_guard guard(files->lock);
    file *f = files->fds[fd];
    if (f)
        file_get(f);
    return f;
}

std::vector<std::pair<int, std::string>> fd_names(files_struct *files)
{
    std::vector<std::pair<int, std::string>> names;
    std::lock_guard guard(files->lock);
    for (int fd = 0; fd < files_struct::kMaxFds; ++fd) {
        if (files->fds[fd])
            names.emplace_back(fd, files->fds[fd]->hostk->name);
    }
    return names;
}

}  // namespace hostk

extern "C" {

struct file *fget(unsigned int fd)
{
    task_struct *task = current;
    return task ? hostk::fd_get(task->files, static_cast<int>(fd)) : nullptr;
}

void fput(struct file *f)
{
    if (f->hostk->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (f->hostk->ops && f->hostk->ops->release)
        f->hostk->ops->release(f);
    if (f->hostk->host_fd >= 0)
        close(f->hostk->host_fd);
    delete f->hostk;
    delete f;
    open_files.fetch_sub(1, std::memory_order_relaxed);
}

}  // extern "C"

EXPORT_SYMBOL(fget);
EXPORT_SYMBOL(fput);

#include "arch/mips/syscall.hpp"

namespace {

long sys_close(long fd, long, long, long) { return hostk::fd_close(current->files, static_cast<int>(fd)); }

const hostk::SyscallRegistration close_call{target::kNR_close, "close", sys_close};

}  // namespace
