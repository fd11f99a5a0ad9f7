// Fault injection (fault_inject.hpp): one attribute, counted lock-free.
#include "lib/fault_inject.hpp"

namespace hostk {

// Arming restarts the count and sets the failing range; each counted call compares its own
// position with it.
void FaultAttr::arm(long nth, long times, int error)
{
    armed_.store(false, std::memory_order_release);
    calls_.store(0, std::memory_order_relaxed);
    nth_.store(nth, std::memory_order_relaxed);
    times_.store(times, std::memory_order_relaxed);
    error_.store(error, std::memory_order_relaxed);
    // Stored last, with release: a caller whose acquire load in armed() sees true also sees the
    // values above.
    armed_.store(nth > 0 && times != 0, std::memory_order_release);
}

bool FaultAttr::armed_call_fails()
{
    long position = calls_.fetch_add(1, std::memory_order_relaxed) + 1;
    long first = nth_.load(std::memory_order_relaxed);
    long times = times_.load(std::memory_order_relaxed);
    // With nth 3 and times 2, calls 3 and 4 fail and call 4 disarms.
    if (times >= 0 && position >= first + times - 1)
        armed_.store(false, std::memory_order_relaxed);  // this is the last one
    return position >= first && (times < 0 || position - first < times);
}

}  // namespace hostk
