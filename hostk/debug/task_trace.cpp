// Traces of other tasks: a thread's registers are its own, so the thread
// itself records its trace, in a handler of SIGURG (a signal that no kernel
// code and no host default uses), from the context that the signal
// interrupted: the task's sleep or its running code.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

#include "debug/stacktrace.hpp"
#include "kernel/task.hpp"

namespace hostk {

namespace {

constexpr int kTraceSignal = SIGURG;

// One request at a time.
std::mutex request_lock;
std::atomic<pid_t> asked{0};      // the thread asked
std::atomic<Trace *> answer{nullptr};
// Where answers go: static, so that an answer that comes after its request
// gave up still writes into live memory.
Trace recorded;
std::atomic<bool> answered{false};

extern "C" void record_own_trace(int, siginfo_t *, void *ucontext)
{
    int saved = errno;
    if (asked.load(std::memory_order_acquire) == gettid()) {
        if (Trace *trace = answer.load(std::memory_order_acquire)) {
            capture_signal_trace(*trace, ucontext);
            answered.store(true, std::memory_order_release);
        }
    }
    errno = saved;
}

}  // namespace

void task_trace_install()
{
    struct sigaction action {};
    action.sa_sigaction = record_own_trace;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kTraceSignal, &action, nullptr);
}

namespace {

// The sleep trace is copied word by word with atomic accesses, so that a
// copy racing with the task's next write is a retry, not a torn trace: the
// loads are acquires (a reader's check of the number comes after them) and
// the stores releases (a writer's even number comes after them).
void copy_words(const Trace &from, Trace &to)
{
    for (std::size_t i = 0; i < kMaxTrace; ++i)
        __atomic_store_n(&to.frames[i], __atomic_load_n(&from.frames[i], __ATOMIC_ACQUIRE),
                         __ATOMIC_RELEASE);
    __atomic_store_n(&to.depth, __atomic_load_n(&from.depth, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    __atomic_store_n(&to.exact_first, __atomic_load_n(&from.exact_first, __ATOMIC_ACQUIRE),
                     __ATOMIC_RELEASE);
}

// A whole copy of where the task last went to sleep, or false when the
// task kept rewriting it.
bool read_sleep_trace(const hostk_task &h, Trace &trace)
{
    for (int tries = 0; tries < 1000; ++tries) {
        unsigned before = h.sleep_trace_seq.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            copy_words(h.sleep_trace, trace);
            if (h.sleep_trace_seq.load(std::memory_order_relaxed) == before)
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

}  // namespace

void record_sleep_trace(task_struct *task)
{
    hostk_task &h = host_part(task);
    Trace fresh{};
    capture_trace(fresh, 2);
    // Odd before any word changes (an acquire: the stores stay after it).
    h.sleep_trace_seq.fetch_add(1, std::memory_order_acquire);
    copy_words(fresh, h.sleep_trace);
    h.sleep_trace_seq.fetch_add(1, std::memory_order_release);
}

bool capture_task_trace(task_struct *task, Trace &trace, int timeout_ms)
{
    pid_t tid = host_part(task).host_tid.load(std::memory_order_acquire);
    if (!tid)
        return false;
    if (tid == gettid()) {
        capture_trace(trace, 1);
        return true;
    }
    hostk_task &h = host_part(task);
    if (kTraceAtSleep && h.wait_kind.load(std::memory_order_acquire) != 0 && read_sleep_trace(h, trace))
        return true;
    std::lock_guard guard(request_lock);
    answered.store(false);
    answer.store(&recorded, std::memory_order_release);
    asked.store(tid, std::memory_order_release);
    bool ok = syscall(SYS_tgkill, getpid(), tid, kTraceSignal) == 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ok && !answered.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline)
            ok = false;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    asked.store(0, std::memory_order_release);
    answer.store(nullptr, std::memory_order_release);
    if (!ok)
        return false;
    trace = recorded;
    // A walk that did not get out of the C library's stubs says less than
    // where the task last slept.
    if (Trace slept; kTraceAtSleep && trace.depth <= 2 && read_sleep_trace(h, slept) && slept.depth > 0)
        trace = slept;
    return true;
}

}  // namespace hostk
