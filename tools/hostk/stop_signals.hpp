// How a run reacts to the user's signals and to a command that hangs
// (stop_signals.cpp). For the life of the object, SIGINT, SIGTERM and SIGQUIT
// are blocked in the thread that makes it and in every thread started from
// then on, and taken by a thread of its own:
//   - SIGINT or SIGTERM asks the run to stop: the command in progress ends
//     early where it waits (sleep, an exec'd program, which gets the
//     signal), the others are not started, and the kernel shuts down in
//     order. During pause the signal is pause's own: the run goes on.
//   - a second SIGINT or SIGTERM, SIGQUIT, or a command that runs longer
//     than the hung-task timeout: every task is shown (SysRq-T), the whole
//     kernel log goes to standard error and the process ends at once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace hostk {

class StopSignals {
public:
    // hung_seconds 0: no timeout.
    explicit StopSignals(unsigned hung_seconds);
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signal that asked the run to stop, or 0.
    int stop_signal();
    // Waits ms milliseconds; false when a stop was asked first.
    bool sleep_for(unsigned ms);
    // Waits for SIGINT or SIGTERM and takes it; false when the signals
    // cannot be waited for. armed is written to out once a signal would be
    // taken, so that one sent on seeing it is never a stop.
    bool pause(std::ostream &out, const char *armed);
    // The command in progress, watched by the hung-task timeout unless it
    // waits by design (sleep, pause).
    void command_begins(const std::string &name, bool watched);
    void command_ends();
    // The program that exec runs, which a stop signal is passed to; 0: none.
    void set_child(pid_t child);

private:
    void watch();
    void take(int signal);
    [[noreturn]] void stop_now(const std::string &why, int status);

    std::mutex lock_;
    std::condition_variable changed_;
    int stop_signal_ = 0;
    bool pausing_ = false;
    bool paused_signal_ = false;
    pid_t child_ = 0;
    std::string command_;
    bool watched_ = false;
    long long command_start_ms_ = 0;
    unsigned hung_seconds_;
    int signal_fd_ = -1;
    int quit_fd_[2] = {-1, -1};
    bool ok_ = false;
    sigset_t saved_mask_;
    std::thread watcher_;
};

}  // namespace hostk
