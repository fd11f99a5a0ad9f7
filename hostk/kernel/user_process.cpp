// User processes: the runner's commands and the tests' threads, each a task
// with its own file table (0, 1 and 2 open) and USER_DS.
#include <system_error>
#include <unistd.h>

#include "fs/file_table.hpp"
#include "hooks.hpp"
#include "kernel/sched.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/sched.h"

namespace hostk {

UserProcess::UserProcess(const char *comm) : previous_(get_current())
{
    int error = 0;
    task_ = task_create(comm, &error);
    if (!task_)
        throw std::system_error(host_errno(-error), std::generic_category(), "cannot make a user process");
    host_part(task_).user_process = true;
    host_part(task_).host_tid.store(gettid(), std::memory_order_release);
    task_->files = files_create_user();
    task_->thread_info.addr_limit = USER_DS;
    set_current(task_);
}

UserProcess::~UserProcess()
{
    set_current(previous_);
    release_user_memory(task_);
    files_put(task_->files);
    task_->files = nullptr;
    pid_release(task_->pid);
    task_put(task_);
}

}  // namespace hostk
