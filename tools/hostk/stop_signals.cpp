/*
 * Turns stop signals and hung commands into either an orderly stop or an immediate end. The
 * constructor blocks the signals and starts a watcher thread, which polls a signalfd, a quit pipe
 * and the deadline of the current command. What it learns goes into fields guarded by lock_, and
 * changed_ wakes a sleep or pause in the command's thread. The object must be made before other
 * threads start, since they inherit its signal mask.
 */
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include "stop_signals.hpp"

#include "debug/show_state.hpp"
#include "debug/oops.hpp"
#include "runner.hpp"

#include "linux/kernel.h"

namespace hostk {

namespace {

// The monotonic clock keeps a change of the system time from making a command look hung. 12 s and
// 345678901 ns give 12345.
long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGQUIT})
        sigaddset(&set, signal);
    return set;
}

}  // namespace

StopSignals::StopSignals(unsigned hung_seconds) : hung_seconds_(hung_seconds)
{
    sigset_t set = stop_set();
    // Blocking comes first: a signal that is not blocked takes its normal action instead of
    // reaching the signalfd, and the watcher inherits the mask.
    pthread_sigmask(SIG_BLOCK, &set, &saved_mask_);
    // Non-blocking, because watch() reads until nothing is left; a blocking read would then hold
    // the watcher and keep it from seeing the quit pipe.
    signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    ok_ = signal_fd_ >= 0 && pipe2(quit_fd_, O_CLOEXEC) == 0;
    if (ok_)
        watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals()
{
    if (watcher_.joinable()) {
        char byte = 0;
        [[maybe_unused]] ssize_t ignored = write(quit_fd_[1], &byte, 1);
        // The watcher must be gone before the descriptors it polls are closed.
        watcher_.join();
    }
    for (int fd : {signal_fd_, quit_fd_[0], quit_fd_[1]})
        if (fd >= 0)
            close(fd);
    // Restores the mask of the calling thread only, so the object has to be destroyed in the
    // thread that made it.
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

int StopSignals::stop_signal()
{
    std::lock_guard guard(lock_);
    return stop_signal_;
}

bool StopSignals::sleep_for(unsigned ms)
{
    std::unique_lock held(lock_);
    // The predicate is tested before waiting, so a stop that came earlier ends the sleep at once.
    return !changed_.wait_for(held, std::chrono::milliseconds(ms), [this] { return stop_signal_ != 0; });
}

bool StopSignals::pause(std::ostream &out, const char *armed)
{
    if (!ok_)
        return false;
    {
        std::lock_guard guard(lock_);
        pausing_ = true;
        // Clears the signal taken by an earlier pause, which would end this one immediately.
        paused_signal_ = false;
    }
    out << armed << std::endl;
    std::unique_lock held(lock_);
    changed_.wait(held, [this] { return paused_signal_ || stop_signal_ != 0; });
    pausing_ = false;
    return true;
}

void StopSignals::command_begins(const std::string &name, bool watched)
{
    std::lock_guard guard(lock_);
    command_ = name;
    watched_ = watched;
    command_start_ms_ = monotonic_ms();
}

void StopSignals::command_ends()
{
    std::lock_guard guard(lock_);
    watched_ = false;
}

void StopSignals::set_child(pid_t child)
{
    std::lock_guard guard(lock_);
    child_ = child;
    // A stop that came between the spawn and this call found child_ still 0 and was passed to
    // nobody, so it is sent on here.
    if (child && stop_signal_)
        kill(child, stop_signal_);
}

void StopSignals::take(int signal)
{
    std::unique_lock held(lock_);
    if (signal == SIGQUIT) {
        held.unlock();
        stop_now("SIGQUIT", 128 + SIGQUIT);
    }
    // Tested before stop_signal_, so a signal during pause is never recorded as a stop and does
    // not count as the first of two.
    if (pausing_) {
        paused_signal_ = true;
        changed_.notify_all();
        return;
    }
    if (stop_signal_) {
        held.unlock();
        stop_now(std::string("a second ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"), 128 + signal);
    }
    stop_signal_ = signal;
    if (child_)
        kill(child_, signal);
    changed_.notify_all();
}

void StopSignals::stop_now(const std::string &why, int status)
{
    printk(KERN_ERR "hostk: %s: the state of every task, then the run ends\n", why.c_str());
    show_state();
    // _exit flushes no stdio buffers and runs no destructors, so pending output is written here.
    // The task states are printed before the log is written out, so that they are part of it.
    std::fflush(nullptr);
    write_log_to_stderr();
    _exit(status);
}

void StopSignals::watch()
{
    for (;;) {
        int timeout = -1;
        std::string hung;
        {
            std::lock_guard guard(lock_);
            if (watched_ && hung_seconds_) {
                // Started at 10000 ms with a 5 s limit, a command has 3000 ms left at 12000, which
                // becomes the poll timeout; at 15000 nothing is left and it is hung. A later
                // command's deadline lies after this one, so waking here and computing again is
                // early enough.
                long long left = command_start_ms_ + hung_seconds_ * 1000LL - monotonic_ms();
                if (left <= 0)
                    hung = command_;
                timeout = static_cast<int>(left > 0 ? left : 0);
            } else if (hung_seconds_) {
                // A command may begin meanwhile: look again soon.
                timeout = 100;
            }
        }
        if (!hung.empty()) {
            note_kernel_bug();
            stop_now("INFO: command " + hung + " blocked for more than " +
                         std::to_string(hung_seconds_) + " seconds",
                     kExitKernelBug);
        }
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {quit_fd_[0], POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0)
            continue;
        // The quit pipe is looked at first, so signals that arrive with it are left unread.
        if (fds[1].revents)
            return;
        signalfd_siginfo info;
        while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            take(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace hostk
