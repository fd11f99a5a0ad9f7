// Sleep-in-atomic debugging, as the kernel's: a function that may sleep
// checks first that its caller is not in an interrupt, has not disabled
// preemption and has not masked interrupts (IXMT), and a task that goes
// to sleep checks that it is not atomic. Each report comes once for each
// path of calls, so that a loop does not fill the log.
#include "debug/sleep_in_atomic.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>

#include "debug/oops.hpp"
#include "debug/stacktrace.hpp"
#include "kernel/task.hpp"

#include "asm/mipsmtregs.h"
#include "linux/hardirq.h"
#include "linux/kernel.h"
#include "linux/module.h"

namespace hostk {

namespace {

int in_atomic(const task_struct *task) { return (task->thread_info.preempt_count & ~PREEMPT_ACTIVE) != 0; }

int irqs_disabled() { return (__atomic_load_n(&hostk_this_tc()->tcstatus, __ATOMIC_RELAXED) & TCSTATUS_IXMT) != 0; }

// Whether this path of calls is reported for the first time.
bool first_report(const char *kind, const Trace &trace)
{
    static std::mutex lock;
    static std::unordered_set<std::size_t> *seen = new std::unordered_set<std::size_t>;
    std::size_t hash = std::hash<std::string_view>()(kind);
    for (std::size_t i = 0; i < trace.depth; ++i)
        hash = hash * 1000003u ^ trace.frames[i];
    std::lock_guard guard(lock);
    // Without memory to remember the path, it is reported again next time.
    try {
        return seen->insert(hash).second;
    } catch (const std::bad_alloc &) {
        return true;
    }
}

// The source file from the tree's own directory on ("hostk/mm/kmalloc.cpp",
// "hostk/include/asm/semaphore.h"), as the kernel names its files.
const char *source_name(const char *file)
{
    std::string_view path(file);
    std::size_t at = path.rfind("hostk/");
    return at == std::string_view::npos ? file : file + at;
}

// Leaves out the frames inside the trace before the return address into
// caller, when the trace has it.
void trace_from(Trace &trace, std::uintptr_t caller)
{
    std::size_t at = 0;
    while (at < trace.depth && trace.frames[at] != caller)
        ++at;
    if (at == trace.depth)
        return;
    std::copy(trace.frames + at, trace.frames + trace.depth, trace.frames);
    trace.depth -= at;
}

// Out of the line of the test that every call that may sleep makes: the
// test stays a few loads, without this frame's trace on its stack. The
// trace begins at caller, the return address into the function that
// called might_sleep() (which may have come here by a tail call).
[[gnu::noinline, gnu::cold]] void report_sleeping_call(const char *file, int line, const task_struct *task,
                                                        int atomic, int masked, std::uintptr_t caller)
{
    Trace trace;
    capture_trace(trace);
    trace_from(trace, caller);
    if (!first_report(file, trace))
        return;
    printk(KERN_ERR "BUG: sleeping function called from invalid context at %s:%d\n", source_name(file), line);
    printk("in_atomic():%d, irqs_disabled():%d\n", atomic, masked);
    printk("pid: %d, comm: %s\n", task->pid, task->comm);
    print_trace(trace);
    note_kernel_bug();
}

}  // namespace

void check_schedule()
{
    task_struct *task = get_current();
    if (!task || !in_atomic(task))
        return;
    Trace trace;
    capture_trace(trace, 1);
    if (!first_report("schedule", trace))
        return;
    printk(KERN_ERR "BUG: scheduling while atomic: %s/0x%08x/%d\n", task->comm,
           static_cast<unsigned>(task->thread_info.preempt_count), task->pid);
    print_trace(trace);
    note_kernel_bug();
}

}  // namespace hostk

extern "C" void hostk_might_sleep(const char *file, int line)
{
    if (likely(hostk_may_sleep()))
        return;
    task_struct *task = get_current();
    int atomic = hostk::in_atomic(task);
    int masked = hostk::irqs_disabled();
    hostk::report_sleeping_call(file, line, task, atomic, masked,
                                reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

EXPORT_SYMBOL(hostk_might_sleep);
