// The host's futex on a word of this process: the sleep under every wait
// whose waker must not depend on a lock being held.
#pragma once

#include <atomic>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hostk {

// Sleeps while the word holds expected, at most timeout (relative; nullptr:
// no limit). Returns early for a wake-up, a signal, or a word that changed.
inline long futex_wait(std::atomic<unsigned> *word, unsigned expected, const timespec *timeout)
{
    return syscall(SYS_futex, reinterpret_cast<unsigned *>(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr,
                   0);
}

inline void futex_wake_all(std::atomic<unsigned> *word)
{
    syscall(SYS_futex, reinterpret_cast<unsigned *>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace hostk
