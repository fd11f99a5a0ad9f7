// Call traces of kernel code, and code addresses told by name in the
// kernel's form: "symbol+0xoff/0xsize [module]" for module code, without
// the module for the kernel's own (hostk's) code.
//
// Unwinding is the unwinder's (unwind_*.cpp, one per build): libunwind on
// the host, libgcc's _Unwind_Backtrace where libunwind is not there (the
// MIPS cross build). Names come from the ELF symbol tables of the mapped
// files (symbols.cpp), the same in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostk {

constexpr std::size_t kMaxTrace = 48;

// Whether a sleeping task's trace is taken when it goes to sleep: libgcc's
// unwinder cannot walk out of the C library's system-call stub that a
// signal interrupts, so with it the trace of a sleeper comes from there.
#if defined(HOSTK_UNWIND_LIBUNWIND)
constexpr bool kTraceAtSleep = false;
#else
constexpr bool kTraceAtSleep = true;
#endif

struct Trace {
    std::uintptr_t frames[kMaxTrace];  // innermost first
    std::size_t depth = 0;
    // Whether frames[0] is the address of an instruction in progress (a
    // fault's pc) rather than a return address.
    bool exact_first = false;
};

// The calling thread's return addresses, innermost first, leaving out the
// skip innermost frames besides this function's own, and at most max_depth
// of them (the walk costs by the frame).
void capture_trace(Trace &trace, int skip = 0, std::size_t max_depth = kMaxTrace);
// The same for a record kept of a call (an allocation's, a thread start's):
// a few frames, at a few loads where the frames keep frame pointers.
void capture_call_site(Trace &trace, int skip = 0, std::size_t max_depth = kMaxTrace);
// The same into an array of max_depth frames (at most kMaxTrace), without a
// whole trace in between, from the call that made the frame given (a
// function's __builtin_frame_address(0)) outwards, where the chain of frame
// pointers is walked; the unwinder leaves out skip frames besides this
// function's own instead. Returns how many it holds.
std::size_t capture_call_site_from(const void *frame, std::uintptr_t *frames, int skip, std::size_t max_depth);
// Whether calls are recorded by walking the chain of frame pointers: on
// x86-64, where hostk and the modules keep them, but for ThreadSanitizer's
// build; elsewhere the unwinder walks.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
constexpr bool kFrameChain = true;
#else
constexpr bool kFrameChain = false;
#endif

// The calling thread's stack, looked up at its first walk. Empty when the
// host does not tell it: then no frame lies inside.
struct StackBounds {
    std::uintptr_t low = 0, high = 0;
    bool looked_up = false;
};
extern thread_local constinit StackBounds own_stack_bounds;
void look_up_own_stack();

// The return addresses of the chain of frame pointers from the frame given
// outwards, leaving out the skip innermost, at most max_depth of them; inline, for the kernel heap's record
// of every allocation. The walk stops at the first link that is not a frame
// of this thread's stack, further out than the one before: code without a
// frame pointer of its own, a signal's stack, or the chain's end. Returns
// how many it found; none when the chain is not there at all (then
// capture_call_site_from's unwinder walks). Each link is a load that waits
// for the one before, so the walk costs by the link.
__attribute__((no_sanitize_address)) inline std::size_t
walk_frame_chain(std::uintptr_t *frames, const void *from, std::size_t max_depth, int skip = 0)
{
    if (!own_stack_bounds.looked_up) [[unlikely]]
        look_up_own_stack();
    // A copy: the stores into frames would otherwise reload it each link.
    const std::uintptr_t low = own_stack_bounds.low, high = own_stack_bounds.high;
    constexpr std::uintptr_t kFrameRecord = 2 * sizeof(std::uintptr_t);
    auto frame = reinterpret_cast<std::uintptr_t>(from);
    // Every link after the first lies further out, so above the stack's
    // low end too.
    if (frame < low)
        return 0;
    std::size_t depth = 0;
    while (depth < max_depth && frame + kFrameRecord <= high && frame % sizeof(std::uintptr_t) == 0) {
        const auto *record = reinterpret_cast<const std::uintptr_t *>(frame);
        std::uintptr_t outer = record[0], return_address = record[1];
        if (return_address == 0)
            break;
        if (skip > 0)
            --skip;
        else
            frames[depth++] = return_address;
        if (outer <= frame)
            break;
        frame = outer;
    }
    return depth;
}

// The trace of the code that a signal interrupted: the pc of the
// interrupted instruction first. ucontext is the handler's third argument.
void capture_signal_trace(Trace &trace, void *ucontext);
// The interrupted pc in a signal's ucontext.
std::uintptr_t signal_pc(const void *ucontext);

// The code address by name, as above; a return address is looked up at the
// call before it. "0x..." when no symbol covers it; host library code gets
// the library's name in parentheses.
std::string symbolize(std::uintptr_t address, bool return_address = true);
// The module whose code holds the address ("" for any other code).
std::string module_of(std::uintptr_t address);

// "Call Trace:" and a line "[<address>] symbol..." per frame, then an empty
// line, into the kernel log at the level given ("<4>").
void print_trace(const Trace &trace, const char *level = "");
// The trace as text in the same form, for callers that print elsewhere.
std::string format_trace(const Trace &trace, const char *indent = "");

// The first frame in module code that is not osal_kernel's: where a client
// module called in. Otherwise the first frame outside the kernel, else 0.
std::uintptr_t caller_frame(const Trace &trace);

}  // namespace hostk

struct task_struct;

namespace hostk {

// The trace of another task's thread where it runs or sleeps now: the
// thread is asked by a signal to record its own trace, and answers within
// the time given. False when it did not (it has no thread, or never took
// the signal). The current task's own trace is taken directly.
bool capture_task_trace(task_struct *task, Trace &trace, int timeout_ms = 2000);

// The calling task records where it goes to sleep, for capture_task_trace
// (with kTraceAtSleep).
void record_sleep_trace(task_struct *task);
// Installs the signal handler that answers (boot).
void task_trace_install();

}  // namespace hostk
