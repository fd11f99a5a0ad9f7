// The runner's command line. Options come first and set up the kernel;
// commands follow as the user would type them one after another at a shell,
// and each runs as a fresh user process, as insmod and rmmod do on the
// target. Messages are those of the module tools, so that a script or a
// developer reads the same text as on the target.
#include "runner.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <system_error>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "arch/mips/abi.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "shutdown_report.hpp"
#include "kernel/module/loader.hpp"
#include "debug/oops.hpp"
#include "stop_signals.hpp"

#include "linux/vermagic.h"

namespace hostk {

namespace {

struct KmallocFault {
    long first = 0;   // the first allocation from boot to fail, from 1
    long count = 0;   // how many fail; negative: every one from the first on
};

struct Settings {
    BootOptions boot;
    std::vector<std::string> syscall_faults;  // NAME:ERRNO[:N], applied after boot
    std::optional<KmallocFault> kmalloc_fault;
    bool help = false;
    bool version = false;
    bool strict = false;            // leftovers at shutdown fail the run
    std::uint32_t hung_seconds = 0;  // 0: no hung-task timeout
};

bool parse_u32(const std::string &text, std::uint32_t &out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xffffffffULL)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Setters of the options, shared by options of the same kind. false: the
// value is not valid for the option.
template <std::string BootOptions::*field>
bool set_text(Settings &settings, const std::string &value)
{
    settings.boot.*field = value;
    return true;
}

template <bool BootOptions::*field> bool set_switch(Settings &settings, const std::string &)
{
    settings.boot.*field = true;
    return true;
}

template <bool BootOptions::*field> bool clear_switch(Settings &settings, const std::string &)
{
    settings.boot.*field = false;
    return true;
}

// Checked with the others before the kernel boots, so that the message can
// name the part that is wrong.
bool add_syscall_fault(Settings &settings, const std::string &value)
{
    settings.syscall_faults.push_back(value);
    return true;
}

// A count from 1 to the largest long.
bool parse_count(const std::string &text, long &out)
{
    std::uint32_t value;
    if (!parse_u32(text, value) || value == 0 || value > static_cast<std::uint32_t>(LONG_MAX))
        return false;
    out = static_cast<long>(value);
    return true;
}

// N or N:COUNT, COUNT a number or "all".
bool set_kmalloc_fault(Settings &settings, const std::string &value)
{
    std::size_t colon = value.find(':');
    KmallocFault fault{0, 1};
    if (!parse_count(value.substr(0, colon), fault.first))
        return false;
    if (colon != std::string::npos) {
        std::string rest = value.substr(colon + 1);
        if (rest == "all")
            fault.count = -1;
        else if (!parse_count(rest, fault.count))
            return false;
    }
    settings.kmalloc_fault = fault;
    return true;
}

bool set_strace_size(Settings &settings, const std::string &value)
{
    std::uint32_t size;
    if (!parse_u32(value, size))
        return false;
    settings.boot.strace_size = size;
    return true;
}

bool set_jiffies(Settings &settings, const std::string &value)
{
    std::uint32_t jiffies;
    if (!parse_u32(value, jiffies))
        return false;
    settings.boot.jiffies = jiffies;
    return true;
}

bool set_help(Settings &settings, const std::string &)
{
    settings.help = true;
    return true;
}

bool set_version(Settings &settings, const std::string &)
{
    settings.version = true;
    return true;
}

bool set_strict(Settings &settings, const std::string &)
{
    settings.strict = true;
    return true;
}

bool set_hung_timeout(Settings &settings, const std::string &value)
{
    return parse_u32(value, settings.hung_seconds) && settings.hung_seconds > 0;
}

struct OptionSpec {
    const char *name;
    const char *argument;  // nullptr: the option is a switch
    const char *help;
    bool (*apply)(Settings &settings, const std::string &value);
};

constexpr OptionSpec kOptions[] = {
    {"--root", "DIR", "the kernel's file-system root (default /); paths cannot leave it",
     set_text<&BootOptions::root>},
    {"--console", nullptr, "echo the kernel log live, as a serial console",
     set_switch<&BootOptions::console>},
    {"--jiffies", "N", "boot value of jiffies (default: 300 s before they wrap)", set_jiffies},
    {"--strace", "FILE",
     "trace every system call and socket-layer call into FILE (- : into the kernel log); "
     "a line names its task while another task is there",
     set_text<&BootOptions::strace>},
    {"--strace-size", "N", "show at most N octets of each buffer in the trace (default 32)",
     set_strace_size},
    {"--strace-time", nullptr, "put the time of day, HH:MM:SS.uuuuuu, before each traced call (after its task)",
     set_switch<&BootOptions::strace_time>},
    {"--fail-syscall", "NAME:ERRNO[:N]",
     "fail system call or socket-layer call NAME (open, bind, sock_sendmsg...) with ERRNO, the "
     "Nth time from boot or (no N) every time",
     add_syscall_fault},
    {"--fail-kmalloc", "N[:COUNT]",
     "fail the Nth kernel allocation from boot, and COUNT in all from it (COUNT all: every one)",
     set_kmalloc_fault},
    {"--rt", nullptr, "apply tasks' FIFO priorities and niceness to the host threads",
     set_switch<&BootOptions::realtime>},
    {"--no-ipv6", nullptr, "boot a kernel without IPv6", clear_switch<&BootOptions::ipv6>},
    {"--strict", nullptr,
     "exit 4 when blocks, tasks or files are left at shutdown (a BUG line always does)",
     set_strict},
    {"--hung-timeout", "S",
     "a command (not sleep or pause) that runs longer than S seconds is hung: show every task, "
     "exit 4",
     set_hung_timeout},
    {"--help", nullptr, "show this help and exit (also -h)", set_help},
    {"--version", nullptr, "show the version and exit", set_version},
};

struct Io {
    std::ostream &out;
    std::ostream &err;
    StopSignals &stop;
};

using Arguments = std::vector<std::string>;

struct CommandSpec {
    const char *name;
    const char *usage;  // the arguments, as the help shows them
    const char *help;
    const char *required;  // the one word taken verbatim after the name, or nullptr
    // Which further words belong to the command; nullptr: none.
    bool (*takes)(const std::string &word);
    // false: the arguments are not valid (checked before the kernel boots).
    bool (*valid)(const Arguments &args);
    // false: the command failed.
    bool (*execute)(const Arguments &args, Io &io);
};

// insmod's reading of the kernel's answer: some error numbers stand for a
// module fault rather than for their usual meaning.
std::string insmod_error_text(int error)
{
    switch (error) {
    case target::kENOEXEC: return "Invalid module format";
    case target::kENOENT: return "Unknown symbol in module";
    case target::kESRCH: return "Module has wrong symbol version";
    case target::kEINVAL: return "Invalid parameters";
    }
    return target_strerror(error);
}

// insmod reads the file itself before it asks the kernel: why it cannot, as
// the host's C library says it, or "" when it can.
std::string read_failure(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd < 0 || read(fd, &byte, 1) < 0) {
        std::string reason = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return reason;
    }
    close(fd);
    return "";
}

bool run_insmod(const Arguments &args, Io &io)
{
    const std::string &file = args[0];
    if (std::string failure = read_failure(file); !failure.empty()) {
        io.err << "insmod: can't read '" << file << "': " << failure << '\n';
        return false;
    }
    int error = insmod(file, Arguments(args.begin() + 1, args.end()));
    if (error == 0)
        return true;
    io.err << "insmod: error inserting '" << file << "': -1 " << insmod_error_text(-error) << '\n';
    return false;
}

bool run_rmmod(const Arguments &args, Io &io)
{
    std::string name = module_name(args[0]);
    std::vector<std::string> users;
    int error = rmmod(name, &users);
    if (error == 0)
        return true;
    if (error == -target::kENOENT) {
        io.err << "ERROR: Module " << name << " does not exist in /proc/modules\n";
    } else if (error == -target::kEAGAIN) {
        io.err << "ERROR: Module " << name << " is in use by ";
        for (std::size_t i = 0; i < users.size(); ++i)
            io.err << (i ? "," : "") << users[i];
        io.err << '\n';
    } else {
        io.err << "ERROR: Removing '" << name << "': " << target_strerror(-error) << '\n';
    }
    return false;
}

bool run_lsmod(const Arguments &, Io &io)
{
    io.out << lsmod();
    return true;
}

// One record as modinfo prints it: the key and a colon in 16 columns.
void print_tag(std::ostream &out, std::string_view key, std::string_view value)
{
    std::string tag = std::string(key) + ':';
    if (tag.size() < 16)
        tag.resize(16, ' ');
    out << tag << value << '\n';
}

bool run_modinfo(const Arguments &args, Io &io)
{
    const std::string &file = args[0];
    std::vector<std::string> records;
    if (int error = modinfo(file, records)) {
        io.err << "modinfo: '" << file << "': "
               << (error == -target::kENOEXEC ? "Invalid module format" : target_strerror(-error))
               << '\n';
        return false;
    }
    print_tag(io.out, "filename", file);
    for (const std::string &record : records) {
        std::size_t equals = record.find('=');
        std::string_view view(record);
        if (equals == std::string::npos)
            print_tag(io.out, view, "");
        else
            print_tag(io.out, view.substr(0, equals), view.substr(equals + 1));
    }
    return true;
}

bool run_dmesg(const Arguments &args, Io &io)
{
    io.out << dmesg(!args.empty());
    return true;
}

// A stop signal ends the sleep early; the run then stops.
bool run_sleep(const Arguments &args, Io &io)
{
    std::uint32_t ms = 0;
    parse_u32(args[0], ms);
    io.stop.sleep_for(ms);
    return true;
}

bool run_ps(const Arguments &, Io &io)
{
    io.out << ps_listing();
    return true;
}

// Runs a host program beside the kernel and waits for it: a peer that talks
// to the loaded modules (over loopback, through files) while the kernel
// runs, in the command sequence. It gets a plain signal state, not the
// runner thread's.
bool run_exec(const Arguments &args, Io &io)
{
    io.out.flush();
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child;
    int error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        io.err << "hostk: exec: cannot run '" << args[0] << "': " << std::strerror(error) << '\n';
        return false;
    }
    // A signal that stops the run stops the program too.
    io.stop.set_child(child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    io.stop.set_child(0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status))
        io.err << "hostk: exec: '" << args[0] << "' exited with status " << WEXITSTATUS(status)
               << '\n';
    else
        io.err << "hostk: exec: '" << args[0] << "' ended by signal " << WTERMSIG(status) << '\n';
    return false;
}

// Waits for SIGINT or SIGTERM and takes it, so that the commands after it
// (the rmmods) still run: a run left open for a user ends cleanly on Ctrl-C.
bool run_pause(const Arguments &, Io &io)
{
    if (!io.stop.pause(io.out, "hostk: paused; Ctrl-C (SIGINT) or SIGTERM goes on")) {
        io.err << "hostk: pause: cannot wait for signals\n";
        return false;
    }
    return true;
}

bool any_word(const std::string &) { return true; }

bool parameter_word(const std::string &word)
{
    std::size_t equals = word.find('=');
    return equals != std::string::npos && equals > 0;
}

bool raw_flag(const std::string &word) { return word == "-r"; }

bool milliseconds(const Arguments &args)
{
    std::uint32_t ms;
    return parse_u32(args[0], ms);
}

constexpr CommandSpec kCommands[] = {
    {"insmod", "FILE [NAME=VALUE]...", "load a module file and set its parameters",
     "FILE", parameter_word, nullptr, run_insmod},
    {"rmmod", "NAME", "unload a module", "NAME", nullptr, nullptr, run_rmmod},
    {"lsmod", "", "list the loaded modules, the newest first", nullptr, nullptr, nullptr,
     run_lsmod},
    {"modinfo", "FILE", "show a module file's information records, without loading it", "FILE",
     nullptr, nullptr, run_modinfo},
    {"dmesg", "[-r]", "print the kernel log (-r: raw, with the level prefixes)", nullptr, raw_flag,
     nullptr, run_dmesg},
    {"sleep", "MS", "wait MS milliseconds", "MS", nullptr, milliseconds, run_sleep},
    {"ps", "", "list the kernel's tasks: pid, state, policy, priority, nice, name", nullptr,
     nullptr, nullptr, run_ps},
    {"exec", "PROGRAM [ARG]...",
     "run a host program beside the kernel and wait for it; fails unless it exits 0", "PROGRAM",
     any_word, nullptr, run_exec},
    {"pause", "", "wait for Ctrl-C (SIGINT) or SIGTERM, then go on with the next command",
     nullptr, nullptr, nullptr, run_pause},
};

struct Command {
    const CommandSpec *spec;
    Arguments args;
};

const CommandSpec *find_command(const std::string &word)
{
    for (const CommandSpec &spec : kCommands) {
        if (word == spec.name)
            return &spec;
    }
    return nullptr;
}

const OptionSpec *find_option(std::string_view name)
{
    if (name == "-h")
        name = "--help";
    for (const OptionSpec &spec : kOptions) {
        if (name == spec.name)
            return &spec;
    }
    return nullptr;
}

void print_help(std::ostream &out)
{
    out << "Usage: hostk [OPTION]... COMMAND...\n"
           "Boots one hosted kernel, runs the commands in order, each as a fresh user\n"
           "process, and shuts the kernel down. Exits 1 when a command failed, 2 on a\n"
           "usage error (a --root that is no directory and a --strace file that cannot\n"
           "be written included).\n\nOptions:\n";
    for (const OptionSpec &spec : kOptions) {
        std::string left =
            std::string(spec.name) + (spec.argument ? std::string(" ") + spec.argument : "");
        left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
        out << "  " << left << spec.help << '\n';
    }
    out << "\nCommands (a command word ends the arguments of the command before it; a\n"
           "\"--\" after exec's arguments ends them, so that they may hold command words):\n";
    for (const CommandSpec &spec : kCommands) {
        std::string left =
            std::string(spec.name) + (*spec.usage ? std::string(" ") + spec.usage : "");
        left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
        out << "  " << left << spec.help << '\n';
    }
}

bool usage_error(std::ostream &err, const std::string &message)
{
    err << "hostk: " << message << "\nTry 'hostk --help' for more information.\n";
    return false;
}

// Options: "--name", "--name VALUE" or "--name=VALUE"; they end at the first
// word that is not an option. next is advanced past them.
bool parse_options(const Arguments &args, std::size_t &next, Settings &settings, std::ostream &err)
{
    while (next < args.size() && args[next].starts_with("-")) {
        const std::string &word = args[next++];
        std::size_t equals = word.find('=');
        const OptionSpec *spec = find_option(std::string_view(word).substr(0, equals));
        if (!spec)
            return usage_error(err, "unknown option '" + word + "'");
        std::string value;
        if (equals != std::string::npos) {
            if (!spec->argument)
                return usage_error(err, "option '" + std::string(spec->name) + "' takes no value");
            value = word.substr(equals + 1);
        } else if (spec->argument) {
            if (next == args.size())
                return usage_error(err, "option '" + word + "' needs " + spec->argument);
            value = args[next++];
        }
        if (!spec->apply(settings, value))
            return usage_error(err, "invalid value '" + value + "' for " + spec->name);
    }
    return true;
}

// What the options name outside the kernel, checked before it boots: the
// root must be a directory and the trace file writable.
bool check_settings(const Settings &settings, std::ostream &err)
{
    const std::string &root = settings.boot.root;
    int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return usage_error(err, "--root '" + root + "': " + std::strerror(errno));
    close(dir);
    const std::string &trace = settings.boot.strace;
    if (!trace.empty() && trace != "-") {
        int file = open(trace.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (file < 0)
            return usage_error(err, "--strace '" + trace + "': " + std::strerror(errno));
        close(file);
    }
    return true;
}

bool parse_commands(const Arguments &args, std::size_t next, std::vector<Command> &commands,
                    std::ostream &err)
{
    while (next < args.size()) {
        const std::string &word = args[next++];
        const CommandSpec *spec = find_command(word);
        if (!spec)
            return usage_error(err, "unknown command '" + word + "'");
        Command command{spec, {}};
        if (spec->required) {
            if (next == args.size())
                return usage_error(err, word + " needs " + spec->required);
            command.args.push_back(args[next++]);
        }
        if (spec->execute == run_exec) {
            auto end = std::find(args.begin() + static_cast<std::ptrdiff_t>(next), args.end(), "--");
            if (end != args.end()) {
                command.args.insert(command.args.end(), args.begin() + static_cast<std::ptrdiff_t>(next), end);
                next = static_cast<std::size_t>(end - args.begin()) + 1;
                commands.push_back(std::move(command));
                continue;
            }
        }
        while (spec->takes && next < args.size() && !find_command(args[next]) &&
               spec->takes(args[next]))
            command.args.push_back(args[next++]);
        if (spec->valid && !spec->valid(command.args))
            return usage_error(err, "invalid arguments for " + word);
        commands.push_back(std::move(command));
    }
    return true;
}

bool execute(const Command &command, Io &io)
{
    bool waits_by_design = command.spec->execute == run_sleep || command.spec->execute == run_pause;
    io.stop.command_begins(command.spec->name, !waits_by_design);
    bool ok = false;
    std::thread process([&] {
        try {
            UserProcess user(command.spec->name);
            ok = command.spec->execute(command.args, io);
        } catch (const std::system_error &e) {
            io.err << "hostk: " << command.spec->name << ": " << e.what() << '\n';
        }
    });
    process.join();
    io.stop.command_ends();
    return ok;
}

}  // namespace

const char *signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    Settings settings;
    std::size_t next = 0;
    if (!parse_options(args, next, settings, err))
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
    if (!parse_commands(args, next, commands, err) || !check_settings(settings, err))
        return kExitUsage;
    if (commands.empty()) {
        usage_error(err, "no command given");
        return kExitUsage;
    }
    for (const std::string &fault : settings.syscall_faults) {
        if (std::string problem = syscall_fault_problem(fault); !problem.empty()) {
            usage_error(err, "invalid value '" + fault + "' for --fail-syscall: " + problem);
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
