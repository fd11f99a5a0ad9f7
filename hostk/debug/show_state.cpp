// SysRq-T: every task with its state, what it sleeps on and its trace, for
// a run that hangs.
#include "debug/show_state.hpp"

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "lib/host_format.hpp"
#include "debug/stacktrace.hpp"
#include "kernel/task.hpp"

#include "linux/kernel.h"

namespace hostk {

namespace {

char state_char(long state)
{
    switch (state) {
    case TASK_RUNNING: return 'R';
    case TASK_INTERRUPTIBLE: return 'S';
    case TASK_UNINTERRUPTIBLE: return 'D';
    case TASK_STOPPED: return 'T';
    case TASK_DEAD: return 'X';
    }
    return '?';
}

// The host descriptor a task polls, by what it is: a FIFO by its path, a
// socket by the host's name for it.
std::string descriptor_text(int host_fd)
{
    char link[64];
    hostk::host_snprintf(link, sizeof link, "/proc/self/fd/%d", host_fd);
    char target[PATH_MAX];
    ssize_t length = readlink(link, target, sizeof target - 1);
    std::string name = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
    struct stat status;
    if (fstat(host_fd, &status) == 0 && S_ISFIFO(status.st_mode))
        return "FIFO " + name;
    if (fstat(host_fd, &status) == 0 && S_ISSOCK(status.st_mode))
        return "socket " + name;
    return "host descriptor " + name;
}

std::string waits_on(const hostk_task &h)
{
    char text[64];
    switch (static_cast<WaitKind>(h.wait_kind.load(std::memory_order_acquire))) {
    case WaitKind::semaphore:
        hostk::host_snprintf(text, sizeof text, "semaphore %p", h.wait_object.load());
        return text;
    case WaitKind::delay: return "a delay (schedule_timeout)";
    case WaitKind::descriptor: return descriptor_text(h.wait_fd.load());
    case WaitKind::other:
    case WaitKind::none: break;
    }
    return "";
}

long state_of(task_struct *task) { return __atomic_load_n(&task->state, __ATOMIC_SEQ_CST); }

bool sleeping(long state) { return state == TASK_INTERRUPTIBLE || state == TASK_UNINTERRUPTIBLE; }

// A task that has set its sleeping state but not yet said what it waits on
// is on its way into the sleep (where, under qemu, recording its trace
// takes a while): it gets a moment to arrive before it is shown.
void let_settle(task_struct *task)
{
    const hostk_task &h = host_part(task);
    for (int tries = 0; tries < 50 && sleeping(state_of(task)) &&
                        h.wait_kind.load(std::memory_order_acquire) == 0;
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void show_task(task_struct *task)
{
    let_settle(task);
    long state = state_of(task);
    hostk_task &h = host_part(task);
    printk("%-13.13s %c %5d%s\n", task->comm, state_char(state), task->pid,
           h.user_process ? " (user process)" : "");
    if (std::string what = waits_on(h); !what.empty())
        printk("  waits on %s\n", what.c_str());
    Trace trace;
    if (capture_task_trace(task, trace))
        print_trace(trace);
    else
        printk("  (no trace: the task did not answer)\n\n");
}

}  // namespace

void show_state()
{
    printk(KERN_INFO "SysRq : Show State\n");
    printk("  task          S   pid\n");
    for (task_struct *task : task_snapshot()) {
        show_task(task);
        task_put(task);
    }
}

}  // namespace hostk
