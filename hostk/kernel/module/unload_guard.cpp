#include "kernel/module/unload_guard.hpp"

#include <chrono>
#include <dlfcn.h>
#include <link.h>
#include <thread>
#include <vector>

#include "mm/leaks.hpp"
#include "debug/oops.hpp"
#include "debug/stacktrace.hpp"
#include "kernel/task.hpp"

#include "linux/kernel.h"

namespace hostk {

namespace {

// Long enough for a task that the exit function deleted to leave, also
// under qemu.
constexpr auto kLeaveTime = std::chrono::seconds(2);

struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool holds(std::uintptr_t address) const { return address >= begin && address < end; }
};

struct Search {
    const link_map *map;
    std::vector<CodeRange> ranges;
};

// The executable segments of the module as mapped.
std::vector<CodeRange> code_of(void *handle)
{
    Search search{nullptr, {}};
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
    search.map = map;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *raw) {
            auto &found = *static_cast<Search *>(raw);
            if (info->dlpi_addr != found.map->l_addr || !info->dlpi_name ||
                std::string_view(info->dlpi_name) != found.map->l_name)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto &segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X))
                    found.ranges.push_back({info->dlpi_addr + segment.p_vaddr,
                                            info->dlpi_addr + segment.p_vaddr + segment.p_memsz});
            }
            return 1;
        },
        &search);
    return search.ranges;
}

bool in_code(const std::vector<CodeRange> &ranges, std::uintptr_t address)
{
    for (const CodeRange &range : ranges)
        if (range.holds(address))
            return true;
    return false;
}

// Whether the module's code started the task: the call that started it came
// from there (through osal_kernel or not). Such a task runs the module's code
// until it ends, also while none of it is on its stack yet: a task between
// its start and the module's entry function, or one whose entry function
// handed over to another by a tail call.
bool started_by_code(task_struct *task, const std::vector<CodeRange> &ranges)
{
    std::uintptr_t caller = caller_frame(host_part(task).started_by);
    return caller && in_code(ranges, caller - 1) &&
           __atomic_load_n(&task->state, __ATOMIC_SEQ_CST) != TASK_DEAD;
}

bool runs_code(task_struct *task, const std::vector<CodeRange> &ranges)
{
    if (in_code(ranges, host_part(task).entry) || started_by_code(task, ranges))
        return true;
    Trace trace;
    if (!capture_task_trace(task, trace, 500))
        // A stack that could not be read in time may still hold the
        // module's code: only a task that has ended is known to have left it.
        return __atomic_load_n(&task->state, __ATOMIC_SEQ_CST) != TASK_DEAD;
    for (std::size_t i = 0; i < trace.depth; ++i) {
        bool exact = i == 0 && trace.exact_first;
        if (in_code(ranges, exact ? trace.frames[i] : trace.frames[i] - 1))
            return true;
    }
    return false;
}

struct Runner {
    pid_t pid;
    std::string comm;
};

std::vector<Runner> tasks_in(const std::vector<CodeRange> &ranges)
{
    std::vector<Runner> found;
    task_struct *self = get_current();
    for (task_struct *task : task_snapshot()) {
        if (task != self && runs_code(task, ranges))
            found.push_back({task->pid, task->comm});
        task_put(task);
    }
    return found;
}

}  // namespace

bool wait_until_code_unused(const std::string &name, void *handle)
{
    std::vector<CodeRange> ranges = code_of(handle);
    auto deadline = std::chrono::steady_clock::now() + kLeaveTime;
    std::vector<Runner> running = tasks_in(ranges);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running = tasks_in(ranges);
    }
    for (const Runner &task : running)
        printk(KERN_ERR "BUG: module %s unloaded while task %d (%s) runs its code\n", name.c_str(),
               task.pid, task.comm.c_str());
    if (!running.empty())
        note_kernel_bug();
    return running.empty();
}

void report_module_blocks(const std::string &name, void *handle)
{
    for (const CodeRange &range : code_of(handle)) {
        for (const LeftBlock &block : blocks_of_code(range.begin, range.end))
            printk(KERN_WARNING "%s: kernel memory block left allocated: %s\n", name.c_str(),
                   describe(block).c_str());
    }
}

void unmap_module(void *handle)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)handle;
#else
    dlclose(handle);
#endif
}

}  // namespace hostk
