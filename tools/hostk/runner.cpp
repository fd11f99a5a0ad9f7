// The runner: boots one hosted kernel with the options of its command line,
// runs the commands in order, each as a fresh user process, shuts the kernel
// down and tells how the run went.
#include "runner.hpp"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "debug/oops.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "options.hpp"
#include "shutdown_report.hpp"
#include "stop_signals.hpp"

#include "linux/vermagic.h"

namespace hostk {

namespace {

void print_help(std::ostream &out)
{
    out << "Usage: hostk [OPTION]... COMMAND...\n"
           "Boots one hosted kernel, runs the commands in order, each as a fresh user\n"
           "process, and shuts the kernel down. Exits 1 when a command failed, 2 on a\n"
           "usage error (a --root that is no directory and a --strace file that cannot\n"
           "be written included).\n\nOptions:\n";
    print_options(out);
    out << "\nCommands (a command word ends the arguments of the command before it; a\n"
           "\"--\" after exec's arguments ends them, so that they may hold command words):\n";
    print_commands(out);
}

const char *signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    command_grammar::Usage usage{"hostk", err};
    Settings settings;
    std::size_t next = 0;
    if (!parse_options(args, next, settings, usage))
        return kExitUsage;
    if (settings.help) {
        print_help(out);
        return kExitSuccess;
    }
    if (settings.version) {
        out << "hostk " HOSTK_VERSION ", the hosted kernel of osal_kernel\n"
               "vermagic: " VERMAGIC_STRING "\n";
        return kExitSuccess;
    }
    std::vector<Command> commands;
    if (!parse_commands(args, next, commands, usage) || !check_settings(settings, usage))
        return kExitUsage;
    if (commands.empty()) {
        usage.error("no command given");
        return kExitUsage;
    }
    for (const std::string &fault : settings.syscall_faults) {
        if (std::string problem = syscall_fault_problem(fault); !problem.empty()) {
            usage.error("invalid value '" + fault + "' for --fail-syscall: " + problem);
            return kExitUsage;
        }
    }

    // Before the kernel starts a thread: every thread then leaves the stop
    // signals to the runner's own.
    StopSignals stop(settings.hung_seconds);
    set_console(&out);
    boot(settings.boot);
    // Each value was checked above.
    for (const std::string &fault : settings.syscall_faults)
        syscall_fail_parse(fault);
    if (settings.kmalloc_fault)
        kmalloc_fail_from(settings.kmalloc_fault->first, settings.kmalloc_fault->count);
    Baseline at_boot = take_baseline();
    Io io{out, err, stop};
    bool failed = false;
    for (const Command &command : commands) {
        if (stop.stop_signal())
            break;
        failed |= !execute(command, io);
        // What a command printed is seen before the next one runs, also
        // through a pipe.
        out.flush();
    }
    out.flush();
    int stopped_by = stop.stop_signal();
    if (stopped_by) {
        err << "hostk: stopped by " << signal_name(stopped_by) << "; the kernel log:\n" << dmesg();
    }
    bool left = report_leftovers(at_boot, err);
    bool bug = kernel_bug_reported();
    shutdown();
    set_console(&std::cout);
    if (stopped_by)
        return 128 + stopped_by;
    if (bug || (left && settings.strict))
        return kExitKernelBug;
    return failed ? kExitCommandFailed : kExitSuccess;
}

}  // namespace hostk
