// The unwinder of builds without libunwind (the MIPS cross build): libgcc's
// _Unwind_Backtrace, which walks frames by the unwind tables that hostk and
// the modules are built with (-fasynchronous-unwind-tables), through a
// signal frame too.
#include <algorithm>
#include <dlfcn.h>
#include <ucontext.h>
#include <unwind.h>

#include "debug/stacktrace.hpp"

namespace hostk {

namespace {

struct Walk {
    Trace *trace;
    int skip;
    std::size_t max_depth;
};

_Unwind_Reason_Code record(_Unwind_Context *context, void *raw)
{
    Walk &walk = *static_cast<Walk *>(raw);
    int before = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(context, &before);
    if (ip == 0)
        return _URC_END_OF_STACK;
    if (walk.skip > 0) {
        --walk.skip;
        return _URC_NO_REASON;
    }
    walk.trace->frames[walk.trace->depth++] = ip;
    return walk.trace->depth < walk.max_depth ? _URC_NO_REASON : _URC_END_OF_STACK;
}

bool dladdr_known(std::uintptr_t address)
{
    Dl_info info;
    return dladdr(reinterpret_cast<void *>(address), &info) != 0;
}

}  // namespace

void capture_trace(Trace &trace, int skip, std::size_t max_depth)
{
    trace = Trace{};
    Walk walk{&trace, skip + 1, std::min(max_depth, kMaxTrace)};
    _Unwind_Backtrace(record, &walk);
}

// From inside the handler: the walk passes the handler's own frames and the
// signal frame, then comes to the interrupted pc, where the trace begins.
void capture_signal_trace(Trace &trace, void *ucontext)
{
    Trace whole;
    capture_trace(whole);
    trace = Trace{};
    std::uintptr_t pc = signal_pc(ucontext);
    // libgcc gives a signal frame's pc a little past the instruction (so
    // that its lookup at pc - 1 stays inside it).
    std::size_t from = 0;
    while (from < whole.depth && (whole.frames[from] < pc || whole.frames[from] >= pc + 4))
        ++from;
    if (from == whole.depth) {
        // The interrupted frame came out at another address (a signal that
        // ended a system call): the frames after the signal trampoline,
        // which lies in no mapped file, after the pc.
        from = 0;
        while (from < whole.depth && dladdr_known(whole.frames[from]))
            ++from;
        trace.frames[trace.depth++] = pc;
        for (std::size_t i = from + 2; i < whole.depth && trace.depth < kMaxTrace; ++i)
            trace.frames[trace.depth++] = whole.frames[i];
    } else {
        for (std::size_t i = from; i < whole.depth; ++i)
            trace.frames[trace.depth++] = whole.frames[i];
        trace.frames[0] = pc;
    }
    trace.exact_first = true;
}

}  // namespace hostk
