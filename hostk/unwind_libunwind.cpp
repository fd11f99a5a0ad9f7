// The host build's unwinder: libunwind, which unwinds the calling thread
// from its own registers or from the ucontext of a signal, through module
// code and the kernel's alike, using the unwind tables of each mapped file.
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <ucontext.h>

#include <algorithm>

#include "stacktrace.hpp"

namespace hostk {

namespace {

void walk(unw_cursor_t &cursor, Trace &trace, int skip)
{
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0)
            break;
        if (skip > 0) {
            --skip;
            continue;
        }
        trace.frames[trace.depth++] = static_cast<std::uintptr_t>(ip);
    } while (trace.depth < kMaxTrace && unw_step(&cursor) > 0);
}

}  // namespace

// unw_backtrace, not a walk with unw_step: it caches what it learns of each
// return address, and so costs a few hundred nanoseconds where the walk
// costs tens of microseconds, which every kmalloc would pay for its record.
void capture_trace(Trace &trace, int skip)
{
    trace = Trace{};
    constexpr int kMaxSkip = 8;
    void *frames[kMaxTrace + kMaxSkip + 1];
    // The first frame is this function's own.
    int leading = std::min(skip, kMaxSkip) + 1;
    int depth = unw_backtrace(frames, kMaxTrace + leading);
    for (int i = leading; i < depth && frames[i]; ++i)
        trace.frames[trace.depth++] = reinterpret_cast<std::uintptr_t>(frames[i]);
}

void capture_signal_trace(Trace &trace, void *ucontext)
{
    trace = Trace{};
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, static_cast<unw_context_t *>(ucontext), UNW_INIT_SIGNAL_FRAME) != 0)
        return;
    walk(cursor, trace, 0);
    trace.exact_first = true;
}

}  // namespace hostk
