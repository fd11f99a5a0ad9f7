// The host build's unwinder: libunwind, which unwinds the calling thread
// from its own registers or from the ucontext of a signal, through module
// code and the kernel's alike, using the unwind tables of each mapped file.
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <ucontext.h>

#include <algorithm>

#include "debug/stacktrace.hpp"

namespace hostk {

namespace {

void walk(unw_cursor_t &cursor, Trace &trace, int skip, std::size_t max_depth = kMaxTrace)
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
    } while (trace.depth < max_depth && unw_step(&cursor) > 0);
}

}  // namespace

// unw_backtrace caches what it learns of each return address, per thread,
// and so costs a few hundred nanoseconds where a walk with unw_step costs
// tens of microseconds, which every kmalloc would pay for its record. Under
// ThreadSanitizer the walk stays: the cache is freed by a thread-exit
// destructor that locks a mutex after the sanitizer has let go of the
// thread, and crashes there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCachedBacktrace = false;
#else
constexpr bool kCachedBacktrace = true;
#endif

void capture_trace(Trace &trace, int skip, std::size_t max_depth)
{
    // Only the frames up to depth count: the rest is left as it is.
    trace.depth = 0;
    trace.exact_first = false;
    max_depth = std::min(max_depth, kMaxTrace);
    if (!kCachedBacktrace) {
        unw_context_t context;
        unw_cursor_t cursor;
        if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0)
            walk(cursor, trace, skip + 1, max_depth);
        return;
    }
    constexpr int kMaxSkip = 8;
    void *frames[kMaxTrace + kMaxSkip + 1];
    // The first frame is this function's own.
    int leading = std::min(skip, kMaxSkip) + 1;
    int depth = unw_backtrace(frames, static_cast<int>(max_depth) + leading);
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
