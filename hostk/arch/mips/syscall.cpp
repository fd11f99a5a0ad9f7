// The system-call entry from kernel code, with its fault injection and its
// trace.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "arch/mips/syscall.hpp"
#include "arch/mips/syscall_table.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "kernel/task.hpp"
#include "lib/fault_inject.hpp"
#include "lib/host_format.hpp"

#include "arch/mips/abi.hpp"
#include "asm/hostk_syscall.h"
#include "linux/compiler.h"
#include "linux/hardirq.h"
#include "linux/kernel.h"
#include "linux/module.h"

namespace {

constexpr int kSyscalls = hostk::kSyscallIndices;

// ----- what takes a call off the common path -------------------------------------

// Why calls are watched: the trace is on, calls are being counted, or a
// fault has been armed on a system call since the faults were last cleared
// (an attribute that disarmed itself after its last failure keeps its calls
// watched until then, which costs them time only). With none of them a call
// goes straight to its handler.
enum WatchReason : unsigned { kWatchTrace = 1, kWatchCount = 2, kWatchFaults = 4 };
constinit std::atomic<unsigned> watch_reasons{0};

void watch(WatchReason reason, bool on)
{
    if (on)
        watch_reasons.fetch_or(reason, std::memory_order_release);
    else
        watch_reasons.fetch_and(~static_cast<unsigned>(reason), std::memory_order_release);
}

bool watched() { return watch_reasons.load(std::memory_order_acquire) != 0; }

// Calls entered while counting was on, by index; unknown numbers are not
// counted.
constinit std::array<std::atomic<long>, kSyscalls> entered{};

// ----- fault injection ----------------------------------------------------------

// An attribute for every system call, by index, and for every kernel call
// of the socket layer, by its KernelCall.
constinit std::array<hostk::FaultAttr, kSyscalls> syscall_faults{};
constexpr std::size_t kKernelCalls = static_cast<std::size_t>(hostk::KernelCall::sock_recvmsg) + 1;
constinit std::array<hostk::FaultAttr, kKernelCalls> kernel_call_faults{};

hostk::FaultAttr *syscall_fault(long number)
{
    long index = number - target::kNR_Linux;
    return index >= 0 && index < kSyscalls ? &syscall_faults[static_cast<std::size_t>(index)] : nullptr;
}

// What to fail: the attribute, with what error, and which call from now on
// (0: every one).
struct Fault {
    hostk::FaultAttr *attr;
    int error;  // target error number
    long nth;
};

void inject(const Fault &fault)
{
    watch(kWatchFaults, true);
    if (fault.nth == 0)
        fault.attr->arm_every(fault.error);
    else
        fault.attr->arm(fault.nth, 1, fault.error);
}

// The error the call is to fail with now, or 0.
int injected_error(hostk::FaultAttr &attr) { return attr.should_fail() ? attr.error() : 0; }

struct KernelCallName {
    hostk::KernelCall call;
    const char *name;
};

constexpr KernelCallName kKernelCallNames[] = {
    {hostk::KernelCall::sock_create, "sock_create"},
    {hostk::KernelCall::sockfd_lookup, "sockfd_lookup"},
    {hostk::KernelCall::bind, "bind"},
    {hostk::KernelCall::setsockopt, "setsockopt"},
    {hostk::KernelCall::sock_setsockopt, "sock_setsockopt"},
    {hostk::KernelCall::sock_sendmsg, "sock_sendmsg"},
    {hostk::KernelCall::sock_recvmsg, "sock_recvmsg"},
};
static_assert(std::size(kKernelCallNames) == kKernelCalls);

// The attribute of the call by its name, or nullptr.
hostk::FaultAttr *fault_point(const std::string &name)
{
    for (const KernelCallName &n : kKernelCallNames) {
        if (name == n.name)
            return &kernel_call_faults[static_cast<std::size_t>(n.call)];
    }
    long number = hostk::syscall_number(name);
    return number >= 0 ? syscall_fault(number) : nullptr;
}

std::string call_names()
{
    std::string text = hostk::syscall_name_list() + "; in the socket layer ";
    for (const KernelCallName &n : kKernelCallNames)
        text += std::string(&n == kKernelCallNames ? "" : ", ") + n.name;
    return text;
}

// "NAME:ERROR[:N]" taken apart into fault; what is wrong with it, or "".
std::string parse_fault(const std::string &spec, Fault *fault)
{
    std::size_t colon = spec.find(':');
    if (colon == std::string::npos)
        return "not of the form NAME:ERRNO[:N]";
    std::string name = spec.substr(0, colon);
    fault->attr = fault_point(name);
    if (!fault->attr)
        return "unknown call '" + name + "'; the calls are " + call_names();
    std::string rest = spec.substr(colon + 1);
    std::size_t second = rest.find(':');
    std::string error = rest.substr(0, second);
    fault->error = hostk::target_errno_by_name(error);
    if (!fault->error)
        return "unknown error '" + error + "'; give its name, such as EIO or EADDRINUSE";
    fault->nth = 0;
    if (second == std::string::npos)
        return "";
    std::string count = rest.substr(second + 1);
    bool digits = !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
    errno = 0;
    fault->nth = digits ? std::strtol(count.c_str(), nullptr, 10) : 0;
    if (fault->nth < 1 || errno == ERANGE)
        return "count '" + count + "' is not a number from 1 up";
    return "";
}

// ----- the trace ----------------------------------------------------------------

enum class TraceTo { off, log, file };

std::mutex trace_lock;
std::atomic<TraceTo> trace_to{TraceTo::off};
std::FILE *trace_file = nullptr;
std::atomic<std::size_t> string_limit{hostk::TraceFormat{}.string_limit};
std::atomic<bool> time_of_day{false};

// "14:03:27.123456 ", the host's local time of day as strace -tt shows it,
// then a space; "" without --strace-time.
void time_of_day_text(char (&text)[32])
{
    text[0] = '\0';
    if (!time_of_day.load(std::memory_order_relaxed))
        return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    hostk::host_snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld ", local.tm_hour, local.tm_min, local.tm_sec,
                         now.tv_nsec / 1000);
}

// "[pid 5 name] ", the calling task, unless it is the only one that may
// make calls; "" then.
void task_text(char (&text)[40])
{
    text[0] = '\0';
    task_struct *task = current;
    if (!task || hostk::only_client_task(task))
        return;
    char comm[TASK_COMM_LEN];
    hostk::task_comm(task, comm);
    hostk::host_snprintf(text, sizeof text, "[pid %d %s] ", task->pid, comm);
}

// What one printk holds, as on the target: 1024 bytes with the level, the
// newline and the terminator.
constexpr std::size_t kLogLineRoom = 1024 - sizeof "<7>\n";

// Writes one line: the task and the time, then the mark ("" or "[kernel]
// "), then the call.
void trace_line(const char *call, const char *mark = "")
{
    char task[40];
    char time[32];
    task_text(task);
    time_of_day_text(time);
    if (trace_to.load(std::memory_order_acquire) == TraceTo::log) {
        // A longer line is cut, visibly, rather than run into the next.
        std::size_t leader = std::strlen(task) + std::strlen(time) + std::strlen(mark);
        std::size_t room = kLogLineRoom - leader;
        if (std::strlen(call) > room)
            printk("<7>%s%s%s%.*s...\n", task, time, mark, static_cast<int>(room - 3), call);
        else
            printk("<7>%s%s%s%s\n", task, time, mark, call);
        return;
    }
    std::lock_guard guard(trace_lock);
    if (!trace_file)
        return;
    std::fprintf(trace_file, "%s%s%s%s\n", task, time, mark, call);
    std::fflush(trace_file);
}

// Traces one call. The line is built in the heap; when there is no memory
// for it, the trace says so instead of ending the kernel.
void trace_call(long number, const long args[3], long result, bool injected)
{
    try {
        std::string line =
            hostk::format_call(number, args, result) + hostk::format_result(number, args, result, injected);
        trace_line(line.c_str());
    } catch (const std::bad_alloc &) {
        trace_line("hostk: a trace line lost: no memory");
    }
}

}  // namespace

namespace hostk {

void set_syscall_counting(bool on) { watch(kWatchCount, on); }

long syscall_calls(long number)
{
    long index = number - target::kNR_Linux;
    if (index < 0 || index >= kSyscalls)
        return 0;
    return entered[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

bool set_strace(const std::string &destination, const TraceFormat &format)
{
    std::lock_guard guard(trace_lock);
    trace_to.store(TraceTo::off, std::memory_order_release);
    watch(kWatchTrace, false);
    if (trace_file)
        std::fclose(trace_file);
    trace_file = nullptr;
    string_limit.store(format.string_limit, std::memory_order_relaxed);
    time_of_day.store(format.time_of_day, std::memory_order_relaxed);
    if (destination.empty())
        return true;
    if (destination == "-") {
        trace_to.store(TraceTo::log, std::memory_order_release);
        watch(kWatchTrace, true);
        return true;
    }
    trace_file = std::fopen(destination.c_str(), "we");
    if (!trace_file)
        return false;
    trace_to.store(TraceTo::file, std::memory_order_release);
    watch(kWatchTrace, true);
    return true;
}

bool tracing() { return trace_to.load(std::memory_order_relaxed) != TraceTo::off; }

std::size_t trace_string_limit() { return string_limit.load(std::memory_order_relaxed); }

void trace_kernel_call(const char *line) { trace_line(line, "[kernel] "); }

int kernel_call_fault(KernelCall call) { return injected_error(kernel_call_faults[static_cast<std::size_t>(call)]); }

void syscall_fail_nth(long number, long nth, int target_error)
{
    FaultAttr *attr = syscall_fault(number);
    if (!attr)
        return;
    if (nth < 0)
        attr->disarm();
    else
        inject({attr, target_error, nth});
}

void syscall_fail_all(long number, int target_error) { syscall_fail_nth(number, 0, target_error); }

void syscall_fail_clear()
{
    for (FaultAttr &attr : syscall_faults)
        attr.disarm();
    for (FaultAttr &attr : kernel_call_faults)
        attr.disarm();
    watch(kWatchFaults, false);
}

std::string syscall_fault_problem(const std::string &spec)
{
    Fault fault;
    return parse_fault(spec, &fault);
}

bool syscall_fail_parse(const std::string &spec)
{
    Fault fault;
    if (!parse_fault(spec, &fault).empty())
        return false;
    inject(fault);
    return true;
}

}  // namespace hostk

namespace {

long no_syscall(long, long, long, long) { return -target::kENOSYS; }

// The handler of every index; no_syscall for the numbers the kernel does
// not carry.
constexpr auto kHandlers = [] {
    std::array<hostk::SyscallHandler, kSyscalls> handlers{};
    handlers.fill(no_syscall);
    for (const hostk::SyscallSpec &spec : hostk::kSyscallTable)
        handlers[static_cast<std::size_t>(spec.number - target::kNR_Linux)] = spec.handler;
    return handlers;
}();

long dispatch(long number, long a0, long a1, long a2, long a3)
{
    long index = number - target::kNR_Linux;
    return index >= 0 && index < kSyscalls ? kHandlers[static_cast<std::size_t>(index)](a0, a1, a2, a3)
                                           : -target::kENOSYS;
}

// A call while it is watched (traced, counted, failed by an armed fault) or
// whose number is out of range: kept out of the common path, which then
// carries none of it.
[[gnu::noinline]] long watched_call(long number, long a0, long a1, long a2, long a3)
{
    long index = number - target::kNR_Linux;
    if (index >= 0 && index < kSyscalls && (watch_reasons.load(std::memory_order_acquire) & kWatchCount))
        entered[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
    const long args[3] = {a0, a1, a2};
    bool traced = hostk::tracing();
    if (traced && !hostk::call_returns(number))
        trace_call(number, args, 0, false);
    hostk::FaultAttr *fault = syscall_fault(number);
    int injected = fault ? injected_error(*fault) : 0;
    long result = injected ? -injected : dispatch(number, a0, a1, a2, a3);
    if (traced)
        trace_call(number, args, result, injected != 0);
    return result;
}

}  // namespace

// The call with the result that the target's handlers return before the
// exception return splits it into v0 and a3: the outcome, or a negative
// target error number from -4095 to -1. Its common path keeps no frame of
// its own across the handler, which it reaches by a jump: after a host call
// the processor's return predictions are spent, and every frame that
// returns across one costs. It has a C name, as the exported entries do,
// for the traces of the context reports that are made in it.
extern "C" long hostk_syscall_result(long number, long a0, long a1, long a2, long a3)
{
    // Every call may sleep, as on the target (in the file system, the
    // socket layer, the allocator).
    hostk_might_sleep_inline();
    long index = number - target::kNR_Linux;
    if (likely(index >= 0 && index < kSyscalls && !watched()))
        return kHandlers[static_cast<std::size_t>(index)](a0, a1, a2, a3);
    return watched_call(number, a0, a1, a2, a3);
}

extern "C" long hostk_syscall(long number, long a0, long a1, long a2, long a3, long *error)
{
    long result = hostk_syscall_result(number, a0, a1, a2, a3);
    // Negative results from -4095 to -1 are errors, as the target kernel
    // reports them: a positive error number and the error flag.
    if (hostk::is_error_result(result)) {
        *error = 1;
        return -result;
    }
    *error = 0;
    return result;
}

// read and write, the calls of a queue's every message, reach a handler
// that reduces its result itself, so that the host's transfer returns
// through its frame straight to the gate's caller: the gate jumps here too.
extern "C" int hostk_syscall_gate(long number, long a0, long a1, long a2, long a3)
{
    if (likely(hostk_may_sleep() && !watched())) {
        if (number == target::kNR_read)
            return hostk::gate_read(a0, a1, a2);
        if (number == target::kNR_write)
            return hostk::gate_write(a0, a1, a2);
    }
    return hostk::gate_result(hostk_syscall_result(number, a0, a1, a2, a3));
}

EXPORT_SYMBOL(hostk_syscall);
EXPORT_SYMBOL(hostk_syscall_gate);
