#include "fs/file_table.hpp"

#include <fcntl.h>
#include <mutex>
#include <new>
#include <type_traits>
#include <unistd.h>

#include "arch/mips/syscalls.hpp"
#include "fs/fs.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/module.h"
#include "linux/sched.h"

namespace {

files_struct kernel_files;
std::atomic<long> open_files{0};

// A file and its hosted part, in one block that is never given back to the
// heap: a closed file's block waits here for the next file. fd_get looks a
// file up without the table's lock, and so may touch the count of a block
// whose file is being closed or that holds another file by now; the block
// is still there to touch.
struct FileBlock {
    file f{};
    hostk_file h;
    FileBlock *next_free = nullptr;
};
static_assert(std::is_standard_layout_v<FileBlock>, "a file is the start of its block");

std::mutex free_blocks_lock;
FileBlock *free_blocks = nullptr;

FileBlock *block_of(file *f) { return reinterpret_cast<FileBlock *>(f); }

// A free block, or a new one; nullptr when there is no memory for one.
FileBlock *take_block()
{
    {
        std::lock_guard guard(free_blocks_lock);
        if (FileBlock *block = free_blocks) {
            free_blocks = block->next_free;
            return block;
        }
    }
    FileBlock *block = new (std::nothrow) FileBlock;
    if (block)
        block->f.hostk = &block->h;
    return block;
}

void give_block(FileBlock *block)
{
    std::lock_guard guard(free_blocks_lock);
    block->next_free = free_blocks;
    free_blocks = block;
}

// A reference on f unless its count has reached zero.
bool get_unless_zero(file *f)
{
    std::atomic<int> &count = f->hostk->count;
    int seen = count.load(std::memory_order_relaxed);
    while (seen > 0) {
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

std::atomic_ref<file *> slot(files_struct *files, int fd) { return std::atomic_ref<file *>(files->fds[fd]); }

}  // namespace

namespace hostk {

file *file_create(int host_fd, unsigned int target_flags, const file_ops *ops, void *private_data)
{
    FileBlock *block = take_block();
    if (!block) {
        close(host_fd);
        return nullptr;
    }
    file *f = &block->f;
    // fd_flags may still read the flags of the block's last file.
    __atomic_store_n(&f->f_flags, target_flags, __ATOMIC_RELAXED);
    f->private_data = private_data;
    f->hostk->host_fd = host_fd;
    f->hostk->ops = ops;
    f->hostk->name[0] = '\0';
    f->hostk->count.store(1, std::memory_order_release);
    open_files.fetch_add(1, std::memory_order_relaxed);
    return f;
}

void file_get(file *f) { f->hostk->count.fetch_add(1, std::memory_order_relaxed); }

void file_release(file *f)
{
    if (f->hostk->ops && f->hostk->ops->release)
        f->hostk->ops->release(f);
    if (f->hostk->host_fd >= 0)
        close(f->hostk->host_fd);
    give_block(block_of(f));
    open_files.fetch_sub(1, std::memory_order_relaxed);
}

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
            slot(files, fd).store(f, std::memory_order_release);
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
        slot(files, fd).store(nullptr, std::memory_order_release);
    }
    fput(f);
    return 0;
}

// Without the table's lock, as the kernel's fget looks up under RCU: the
// file found is kept only if its count was not zero yet and the number still
// names it once the reference is taken. Otherwise it was closed meanwhile,
// and its block may already hold another file.
file *fd_get(files_struct *files, int fd)
{
    if (!files || fd < 0 || fd >= files_struct::kMaxFds)
        return nullptr;
    for (;;) {
        file *f = slot(files, fd).load(std::memory_order_acquire);
        if (!f)
            return nullptr;
        if (!get_unless_zero(f))
            continue;
        if (slot(files, fd).load(std::memory_order_acquire) == f)
            return f;
        file_put(f);
    }
}

bool fd_flags(files_struct *files, int fd, unsigned int *flags)
{
    if (!files || fd < 0 || fd >= files_struct::kMaxFds)
        return false;
    for (;;) {
        file *f = slot(files, fd).load(std::memory_order_acquire);
        if (!f)
            return false;
        *flags = __atomic_load_n(&f->f_flags, __ATOMIC_RELAXED);
        if (slot(files, fd).load(std::memory_order_acquire) == f)
            return true;
    }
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

void fput(struct file *f) { hostk::file_put(f); }

}  // extern "C"

EXPORT_SYMBOL(fget);
EXPORT_SYMBOL(fput);

namespace hostk {

long sys_close(long fd, long, long, long) { return fd_close(current->files, static_cast<int>(fd)); }

}  // namespace hostk
