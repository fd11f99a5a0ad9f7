// The task table: task records, pids and the user processes that the
// runner's commands and the tests run as.
#include <cstring>
#include <map>
#include <mutex>

#include "files.hpp"
#include "hostk.hpp"
#include "task.hpp"

#include "linux/module.h"
#include "linux/sched.h"

namespace {

std::mutex table_lock;
std::map<pid_t, task_struct *> task_table;
pid_t last_pid = 1;
constexpr pid_t kPidMax = 32768;

}  // namespace

namespace hostk {

pid_t pid_alloc(task_struct *task)
{
    std::lock_guard guard(table_lock);
    pid_t pid = last_pid;
    do {
        pid = pid + 1 >= kPidMax ? 2 : pid + 1;
    } while (task_table.count(pid));
    last_pid = pid;
    task_table[pid] = task;
    return pid;
}

void pid_release(pid_t pid)
{
    std::lock_guard guard(table_lock);
    task_table.erase(pid);
}

task_struct *task_create(const char *comm)
{
    task_struct *task = new task_struct{};
    task->hostk = new hostk_task;
    task->state = TASK_RUNNING;
    task->thread_info.addr_limit = KERNEL_DS;
    std::strncpy(task->comm, comm, TASK_COMM_LEN - 1);
    task->pid = pid_alloc(task);
    return task;
}

void task_get(task_struct *task) { host_part(task).usage.fetch_add(1, std::memory_order_relaxed); }

void task_put(task_struct *task)
{
    if (host_part(task).usage.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    delete task->hostk;
    delete task;
}

UserProcess::UserProcess(const char *comm) : task_(task_create(comm)), previous_(get_current())
{
    host_part(task_).user_process = true;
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

extern "C" {

void get_task_struct(struct task_struct *p) { hostk::task_get(p); }
void put_task_struct(struct task_struct *p) { hostk::task_put(p); }

}  // extern "C"

EXPORT_SYMBOL(get_task_struct);
EXPORT_SYMBOL(put_task_struct);

#include "abi.hpp"

#include "syscall.hpp"

namespace {

long sys_getpid(long, long, long, long) { return current->pid; }

const hostk::SyscallRegistration getpid_call{target::kNR_getpid, "getpid", sys_getpid};

}  // namespace
