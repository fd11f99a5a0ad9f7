// The system-call entry from kernel code, with its fault injection and its
// trace.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hooks.hpp"
#include "arch/mips/syscall.hpp"

#include "arch/mips/abi.hpp"
#include "asm/hostk_syscall.h"
#include "linux/kernel.h"
#include "linux/module.h"

namespace {

constexpr int kSyscalls = 512;

// Constant-initialised, so registrations from other files' static objects
// may run in any order.
constinit std::array<hostk::SyscallSpec, kSyscalls> table{};
// Calls entered, by index; unknown numbers are not counted.
constinit std::array<std::atomic<long>, kSyscalls> entered{};

// ----- fault injection ----------------------------------------------------------

struct Fault {
    long number;
    int error;        // target error number
    long countdown;   // calls until the one that fails; 0: every call
};

std::mutex fault_lock;
std::vector<Fault> faults;
std::atomic<bool> any_fault{false};

// The error the call is to fail with now, or 0.
int injected_error(long number)
{
    if (!any_fault.load(std::memory_order_acquire))
        return 0;
    std::lock_guard guard(fault_lock);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->number != number)
            continue;
        if (it->countdown == 0)
            return it->error;
        if (--it->countdown > 0)
            return 0;
        int error = it->error;
        faults.erase(it);
        any_fault.store(!faults.empty(), std::memory_order_release);
        return error;
    }
    return 0;
}

// ----- the trace ----------------------------------------------------------------

enum class TraceTo { off, log, file };

std::mutex trace_lock;
std::atomic<TraceTo> trace_to{TraceTo::off};
std::FILE *trace_file = nullptr;

void trace_line(const char *line)
{
    if (trace_to.load(std::memory_order_acquire) == TraceTo::log) {
        printk("<7>%s\n", line);
        return;
    }
    std::lock_guard guard(trace_lock);
    if (!trace_file)
        return;
    std::fprintf(trace_file, "%s\n", line);
    std::fflush(trace_file);
}

bool tracing() { return trace_to.load(std::memory_order_relaxed) != TraceTo::off; }

// Traces one call. The line is built in the heap; when there is no memory
// for it, the trace says so instead of ending the kernel.
void trace_call(long number, const long args[3], long result, bool injected)
{
    try {
        std::string line = hostk::format_call(number, args) + hostk::format_result(number, args, result, injected);
        trace_line(line.c_str());
    } catch (const std::bad_alloc &) {
        trace_line("hostk: a trace line lost: no memory");
    }
}

}  // namespace

namespace hostk {

void register_syscall(const SyscallSpec &spec)
{
    hostk::SyscallSpec &slot = table[static_cast<std::size_t>(spec.number - target::kNR_Linux)];
    if (slot.handler) {
        std::fprintf(stderr, "hostk: system call %d (%s) registered twice\n", spec.number, spec.name);
        std::abort();
    }
    slot = spec;
}

const SyscallSpec *find_syscall(long number)
{
    long index = number - target::kNR_Linux;
    if (index < 0 || index >= kSyscalls || !table[static_cast<std::size_t>(index)].handler)
        return nullptr;
    return &table[static_cast<std::size_t>(index)];
}

long syscall_calls(long number)
{
    long index = number - target::kNR_Linux;
    if (index < 0 || index >= kSyscalls)
        return 0;
    return entered[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

bool set_strace(const std::string &destination)
{
    std::lock_guard guard(trace_lock);
    trace_to.store(TraceTo::off, std::memory_order_release);
    if (trace_file)
        std::fclose(trace_file);
    trace_file = nullptr;
    if (destination.empty())
        return true;
    if (destination == "-") {
        trace_to.store(TraceTo::log, std::memory_order_release);
        return true;
    }
    trace_file = std::fopen(destination.c_str(), "we");
    if (!trace_file)
        return false;
    trace_to.store(TraceTo::file, std::memory_order_release);
    return true;
}

void syscall_fail_nth(long number, long nth, int target_error)
{
    std::lock_guard guard(fault_lock);
    std::erase_if(faults, [number](const Fault &f) { return f.number == number; });
    if (nth >= 0)
        faults.push_back({number, target_error, nth});
    any_fault.store(!faults.empty(), std::memory_order_release);
}

void syscall_fail_all(long number, int target_error) { syscall_fail_nth(number, 0, target_error); }

void syscall_fail_clear()
{
    std::lock_guard guard(fault_lock);
    faults.clear();
    any_fault.store(false, std::memory_order_release);
}

bool syscall_fail_parse(const std::string &spec)
{
    std::size_t colon = spec.find(':');
    if (colon == std::string::npos)
        return false;
    std::string name = spec.substr(0, colon);
    std::string rest = spec.substr(colon + 1);
    std::size_t second = rest.find(':');
    int error = target_errno_by_name(rest.substr(0, second));
    long nth = 0;
    if (second != std::string::npos) {
        char *end = nullptr;
        nth = std::strtol(rest.c_str() + second + 1, &end, 10);
        if (*end || nth < 1)
            return false;
    }
    long number = syscall_number(name);
    if (!error || number < 0)
        return false;
    syscall_fail_nth(number, nth, error);
    return true;
}

}  // namespace hostk

extern "C" long hostk_syscall(long number, long a0, long a1, long a2, long a3, long *error)
{
    // Every call may sleep, as on the target (in the file system, the
    // socket layer, the allocator).
    might_sleep();
    const long args[3] = {a0, a1, a2};
    if (long index = number - target::kNR_Linux; index >= 0 && index < kSyscalls)
        entered[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
    bool traced = tracing();
    if (traced && !hostk::call_returns(number))
        trace_call(number, args, 0, false);

    long result;
    int injected = injected_error(number);
    if (injected) {
        result = -injected;
    } else {
        const hostk::SyscallSpec *spec = hostk::find_syscall(number);
        result = spec ? spec->handler(a0, a1, a2, a3) : -target::kENOSYS;
    }
    if (traced)
        trace_call(number, args, result, injected != 0);

    // Negative results from -4095 to -1 are errors, as the target kernel
    // reports them: a positive error number and the error flag.
    if (result < 0 && result >= -4095) {
        *error = 1;
        return -result;
    }
    *error = 0;
    return result;
}

EXPORT_SYMBOL(hostk_syscall);
