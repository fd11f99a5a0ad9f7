// The host build's unwinder: libunwind, which unwinds the calling thread
// from its own registers or from the ucontext of a signal, through module
// code and the kernel's alike, using the unwind tables of each mapped file.
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <ucontext.h>

#include "debug/stacktrace.hpp"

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

void capture_trace(Trace &trace, int skip)
{
    trace = Trace{};
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0)
        return;
    walk(cursor, trace, skip + 1);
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
