// The few innermost frames of a call, cheaply, for the records that the
// kernel keeps of every allocation and every thread start: on x86-64 hostk
// and the modules keep frame pointers (-fno-omit-frame-pointer), so each
// frame holds its caller's frame pointer and its return address, and a few
// frames are a few loads instead of an unwinder's walk (some 10 ns against
// 250 to 400). Under ThreadSanitizer, and on other processors, the unwinder
// walks them.
#include <algorithm>
#include <pthread.h>

#include "debug/stacktrace.hpp"

namespace hostk {

thread_local constinit StackBounds own_stack_bounds;

void look_up_own_stack()
{
    StackBounds &bounds = own_stack_bounds;
    bounds.looked_up = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void *base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(base);
        bounds.high = bounds.low + size;
    }
    pthread_attr_destroy(&attr);
}

namespace {

// Where the chain gives nothing: the unwinder's walk, out of the chain's
// way (its whole trace is a large frame).
__attribute__((noinline)) std::size_t unwind_call_site(std::uintptr_t *frames, int skip, std::size_t max_depth)
{
    Trace trace;
    capture_trace(trace, skip + 1, max_depth);
    std::size_t depth = std::min(trace.depth, max_depth);
    std::copy_n(trace.frames, depth, frames);
    asm volatile("" ::: "memory");
    return depth;
}

// The chain from frame, leaving out chain_skip of its return addresses, or
// else the unwinder's walk from the caller, leaving out unwind_skip frames
// besides the caller's own. Inlined, so that the caller's frame is the one
// the unwinder leaves out.
[[gnu::always_inline]] inline std::size_t capture_from(const void *frame, int chain_skip, std::uintptr_t *frames,
                                                        int unwind_skip, std::size_t max_depth)
{
    max_depth = std::min(max_depth, kMaxTrace);
    std::size_t depth = 0;
    if (kFrameChain)
        depth = walk_frame_chain(frames, frame, max_depth, chain_skip);
    if (depth == 0)
        depth = unwind_call_site(frames, unwind_skip + 1, max_depth);
    return depth;
}

}  // namespace

__attribute__((noinline)) std::size_t capture_call_site_from(const void *frame, std::uintptr_t *frames, int skip,
                                                             std::size_t max_depth)
{
    std::size_t depth = capture_from(frame, 0, frames, skip, max_depth);
    // Not a tail call: this function's frame is the one counted above.
    asm volatile("" ::: "memory");
    return depth;
}

__attribute__((noinline)) void capture_call_site(Trace &trace, int skip, std::size_t max_depth)
{
    trace.exact_first = false;
    // This function's own frame holds its caller's return address.
    trace.depth = capture_from(__builtin_frame_address(0), skip, trace.frames, skip, max_depth);
    asm volatile("" ::: "memory");
}

}  // namespace hostk
