// The calling host thread as a kernel task: a task of its own with KERNEL_DS
// and the kernel's initial file table, as every kernel thread has after
// daemonize. Descriptors opened in one such task are valid in all of them.
#pragma once

#include "fs/file_table.hpp"
#include "kernel/sched.hpp"
#include "kernel/task.hpp"

#include "linux/sched.h"

class KernelTask {
public:
    explicit KernelTask(const char *comm = "ktask") : task_(hostk::task_create(comm)), previous_(current)
    {
        task_->files = hostk::files_share(hostk::init_files());
        hostk::set_current(task_);
    }
    ~KernelTask()
    {
        hostk::set_current(previous_);
        hostk::files_put(task_->files);
        task_->files = nullptr;
        hostk::pid_release(task_->pid);
        hostk::task_put(task_);
    }
    KernelTask(const KernelTask &) = delete;
    KernelTask &operator=(const KernelTask &) = delete;

    task_struct *task() const { return task_; }

private:
    task_struct *task_;
    task_struct *previous_;
};

// Whether the task sleeps on a host descriptor (a blocking read or write
// that found nothing to do), so that a test can act on a blocked call.
inline bool waits_on_descriptor(task_struct *task)
{
    return hostk::host_part(task).polling.load();
}
