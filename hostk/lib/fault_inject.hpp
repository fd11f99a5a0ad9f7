// Fault injection: one attribute for every place that can be told to fail
// (kmalloc, the system-call entry, kernel_thread, the socket layer), in the
// manner of the kernel's fault_attr. An attribute is armed with the call,
// counted from the arming, that fails first (nth, 1 = the next one), how
// many fail from there (times; negative: every one from there on), and the
// error they fail with; should_fail() counts a call and says whether it is
// one of them. An attribute that has failed its last call disarms itself.
//
// Lock-free: should_fail() on a disarmed attribute is one atomic load, so
// the common path of an allocation or a system call pays nothing more.
#pragma once

#include <atomic>

namespace hostk {

class FaultAttr {
public:
    constexpr FaultAttr() = default;
    FaultAttr(const FaultAttr &) = delete;
    FaultAttr &operator=(const FaultAttr &) = delete;

    // Replaces what was armed. nth < 1 or times 0 disarms.
    void arm(long nth, long times, int error = 0);
    void arm_every(int error = 0) { arm(1, -1, error); }
    void disarm() { arm(0, 0); }
    bool armed() const { return armed_.load(std::memory_order_acquire); }

    // Counts the call: true when it is to fail. Inline, so that a call
    // past a disarmed attribute is the one load.
    bool should_fail() { return armed() && armed_call_fails(); }
    // The error of the armed faults (0 when none was given).
    int error() const { return error_.load(std::memory_order_relaxed); }

private:
    bool armed_call_fails();

    std::atomic<bool> armed_{false};
    std::atomic<long> calls_{0};  // counted since the arming
    std::atomic<long> nth_{0};
    std::atomic<long> times_{0};
    std::atomic<int> error_{0};
};

}  // namespace hostk
