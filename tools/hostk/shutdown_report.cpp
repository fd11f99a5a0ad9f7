/*
 * Finds what the commands left in the kernel by comparing two looks at it. take_baseline runs
 * after boot and before the first command, and report_leftovers runs after the last one but before
 * shutdown(), while tasks, blocks and files can still be listed. Blocks are told apart by
 * allocation generation, tasks by pid, and files by a count plus the descriptors of the initial
 * table.
 */
#include "shutdown_report.hpp"

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_table.hpp"
#include "hooks.hpp"
#include "mm/leaks.hpp"
#include "kernel/task.hpp"

namespace hostk {

namespace {

struct LeftTask {
    pid_t pid;
    std::string comm;
    long state;
};

// Compares whole values, so a state outside the four listed reads as "ending".
const char *state_name(long state)
{
    switch (state) {
    case TASK_RUNNING: return "running";
    case TASK_INTERRUPTIBLE: return "sleeping";
    case TASK_UNINTERRUPTIBLE: return "sleeping uninterruptibly";
    case TASK_STOPPED: return "stopped";
    }
    return "ending";
}

std::vector<LeftTask> tasks_left(const Baseline &baseline)
{
    std::vector<LeftTask> left;
    for (task_struct *task : task_snapshot()) {
        // The state is loaded atomically because the task may be running and changing it. Name and
        // pid are copied, so the entry outlives the reference.
        if (!host_part(task).kernel_own && !baseline.tasks.count(task->pid))
            left.push_back({task->pid, task->comm, __atomic_load_n(&task->state, __ATOMIC_SEQ_CST)});
        // The snapshot holds a reference on each task, so skipped ones are released too.
        task_put(task);
    }
    return left;
}

}  // namespace

Baseline take_baseline()
{
    Baseline baseline;
    baseline.block_generation = block_generation();
    for (task_struct *task : task_snapshot()) {
        baseline.tasks.insert(task->pid);
        task_put(task);
    }
    for (const auto &[fd, name] : fd_names(init_files()))
        baseline.kernel_fds.insert(fd);
    baseline.files = files_open();
    return baseline;
}

// The wait lasts at most 100 times 10 ms, one second, and ends as soon as no new task is left.
// Blocks are listed after it, so memory that a late task frees on its way out is not reported.
bool report_leftovers(const Baseline &baseline, std::ostream &err)
{
    // A task that a module deleted on unload may still be on its way out.
    for (int waited = 0; waited < 100 && !tasks_left(baseline).empty(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<LeftBlock> blocks = blocks_left(baseline.block_generation);
    if (!blocks.empty()) {
        err << "hostk: kernel memory blocks still allocated at shutdown: " << blocks.size() << '\n';
        for (const LeftBlock &block : blocks)
            err << "hostk:   " << describe(block) << '\n';
    }
    std::vector<LeftTask> tasks = tasks_left(baseline);
    if (!tasks.empty()) {
        err << "hostk: tasks still running at shutdown: " << tasks.size() << '\n';
        for (const LeftTask &task : tasks)
            err << "hostk:   pid " << task.pid << " (" << task.comm << "), " << state_name(task.state) << '\n';
    }
    // Only growth counts: 3 files at the baseline and 5 now give 2. The names below come from the
    // kernel's initial table alone, so they need not add up to this number.
    long files = files_open() - baseline.files;
    if (files > 0) {
        err << "hostk: files still open at shutdown: " << files << '\n';
        for (const auto &[fd, name] : fd_names(init_files())) {
            if (!baseline.kernel_fds.count(fd))
                err << "hostk:   descriptor " << fd << " of the kernel's table: " << name << '\n';
        }
    }
    return !blocks.empty() || !tasks.empty() || files > 0;
}

}  // namespace hostk
