#include "command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string_view>
#include <unistd.h>

namespace target_run {

namespace {

bool parse_number(const std::string &text, unsigned long long max, unsigned long long &out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

bool set_root(Settings &settings, const std::string &value)
{
    settings.root = value;
    return !value.empty();
}

bool set_console(Settings &settings, const std::string &)
{
    settings.console = true;
    return true;
}

bool clear_ipv6(Settings &settings, const std::string &)
{
    settings.ipv6 = false;
    return true;
}

bool set_timeout(Settings &settings, const std::string &value)
{
    unsigned long long seconds;
    if (!parse_number(value, 24 * 3600, seconds) || seconds == 0)
        return false;
    settings.timeout_seconds = static_cast<unsigned>(seconds);
    return true;
}

bool set_udp_port(Settings &settings, const std::string &value)
{
    unsigned long long port;
    if (!parse_number(value, 65535, port) || port == 0)
        return false;
    settings.udp_port = static_cast<std::uint16_t>(port);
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

struct OptionSpec {
    const char *name;
    const char *argument;  // nullptr: a switch
    const char *help;
    bool (*apply)(Settings &settings, const std::string &value);
};

constexpr OptionSpec kOptions[] = {
    {"--root", "DIR",
     "the guest's file system: a copy of DIR's contents (default: an empty one, with "
     "/var/tmp/osal/)",
     set_root},
    {"--console", nullptr, "echo the kernel's console live, from the boot on", set_console},
    {"--no-ipv6", nullptr, "boot without loading ipv6.ko", clear_ipv6},
    {"--timeout", "S", "end the guest after S seconds, as failed (default 120)", set_timeout},
    {"--udp-port", "PORT",
     "bring up eth0 (10.0.2.15/24) on an isolated user-mode network and forward UDP PORT "
     "of the host's 127.0.0.1 to it",
     set_udp_port},
    {"--help", nullptr, "show this help and exit (also -h)", set_help},
    {"--version", nullptr, "show the version and exit", set_version},
};

// hostk's options that the real kernel cannot honour, each with the reason.
struct RefusedOption {
    const char *name;
    bool takes_value;
    const char *reason;
};

constexpr RefusedOption kRefused[] = {
    {"--jiffies", true, "the real kernel starts its jiffies 300 s before they wrap, always"},
    {"--strace", true, "the real kernel has no system-call trace"},
    {"--fail-syscall", true, "the real kernel cannot be told to fail system calls"},
    {"--fail-kmalloc", true, "the real kernel cannot be told to fail allocations"},
    {"--rt", false, "the real kernel always applies the tasks' priorities and niceness"},
    {"--strict", false, "the real kernel is not shut down, so nothing is counted as left behind"},
    {"--hung-timeout", true, "--timeout bounds the whole run of the real kernel"},
};

struct CommandSpec {
    Verb verb;
    const char *name;
    const char *usage;
    const char *help;
    const char *required;                     // the one word taken verbatim, or nullptr
    bool (*takes)(const std::string &word);   // further words; nullptr: none
    bool (*valid)(const std::vector<std::string> &args);
};

bool any_word(const std::string &) { return true; }

bool parameter_word(const std::string &word)
{
    std::size_t equals = word.find('=');
    return equals != std::string::npos && equals > 0;
}

bool raw_flag(const std::string &word) { return word == "-r"; }

bool milliseconds(const std::vector<std::string> &args)
{
    unsigned long long ms;
    return parse_number(args[0], 0xffffffffULL, ms);
}

constexpr CommandSpec kCommands[] = {
    {Verb::insmod, "insmod", "FILE [NAME=VALUE]...", "load a module file and set its parameters",
     "FILE", parameter_word, nullptr},
    {Verb::rmmod, "rmmod", "NAME", "unload a module", "NAME", nullptr, nullptr},
    {Verb::lsmod, "lsmod", "", "list the loaded modules, the newest first", nullptr, nullptr,
     nullptr},
    {Verb::modinfo, "modinfo", "FILE",
     "show a module file's information records (read on the host)", "FILE", nullptr, nullptr},
    {Verb::dmesg, "dmesg", "[-r]", "print the kernel log (-r: raw, with the level prefixes)",
     nullptr, raw_flag, nullptr},
    {Verb::sleep, "sleep", "MS", "wait MS milliseconds", "MS", nullptr, milliseconds},
    {Verb::ps, "ps", "", "list the kernel's tasks: pid, state, policy, priority, nice, name",
     nullptr, nullptr, nullptr},
    {Verb::exec, "exec", "PROGRAM [ARG]...",
     "run a host program while the guest runs on, and wait for it; fails unless it exits 0",
     "PROGRAM", any_word, nullptr},
    {Verb::pause, "pause", "",
     "wait for Ctrl-C (SIGINT) or SIGTERM, then go on (the timeout stands still meanwhile)",
     nullptr, nullptr, nullptr},
};

const CommandSpec *find_command(const std::string &word)
{
    for (const CommandSpec &spec : kCommands) {
        if (word == spec.name)
            return &spec;
    }
    return nullptr;
}

bool usage_error(std::ostream &err, const std::string &message)
{
    err << "target-run: " << message << "\nTry 'target-run --help' for more information.\n";
    return false;
}

bool parse_options(const std::vector<std::string> &args, std::size_t &next, Settings &settings,
                   std::ostream &err)
{
    while (next < args.size() && args[next].starts_with("-")) {
        const std::string &word = args[next++];
        std::size_t equals = word.find('=');
        std::string_view name = std::string_view(word).substr(0, equals);
        if (name == "-h")
            name = "--help";
        auto refused = std::find_if(std::begin(kRefused), std::end(kRefused),
                                    [&](const RefusedOption &option) { return name == option.name; });
        if (refused != std::end(kRefused))
            return usage_error(err, "option '" + std::string(name) + "' is hostk's only: " +
                                        refused->reason);
        auto spec = std::find_if(std::begin(kOptions), std::end(kOptions),
                                 [&](const OptionSpec &option) { return name == option.name; });
        if (spec == std::end(kOptions))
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

bool parse_commands(const std::vector<std::string> &args, std::size_t next, Settings &settings,
                    std::ostream &err)
{
    while (next < args.size()) {
        const std::string &word = args[next++];
        const CommandSpec *spec = find_command(word);
        if (!spec)
            return usage_error(err, "unknown command '" + word + "'");
        Command command{spec->verb, word, {}};
        if (spec->required) {
            if (next == args.size())
                return usage_error(err, word + " needs " + spec->required);
            command.args.push_back(args[next++]);
        }
        // A "--" ends exec's arguments, which may then hold command words.
        auto end = spec->verb == Verb::exec ? std::find(args.begin() + next, args.end(), "--")
                                            : args.end();
        if (end != args.end()) {
            command.args.insert(command.args.end(), args.begin() + next, end);
            next = static_cast<std::size_t>(end - args.begin()) + 1;
        }
        while (end == args.end() && spec->takes && next < args.size() &&
               !find_command(args[next]) && spec->takes(args[next]))
            command.args.push_back(args[next++]);
        if (spec->valid && !spec->valid(command.args))
            return usage_error(err, "invalid arguments for " + word);
        settings.commands.push_back(std::move(command));
    }
    return true;
}

// A --root that is no directory is the caller's mistake, as for hostk.
bool check_root(const Settings &settings, std::ostream &err)
{
    if (settings.root.empty())
        return true;
    int dir = open(settings.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return usage_error(err, "--root '" + settings.root + "': " + std::strerror(errno));
    close(dir);
    return true;
}

}  // namespace

bool parse_command_line(const std::vector<std::string> &args, Settings &settings,
                        std::ostream &err)
{
    std::size_t next = 0;
    if (!parse_options(args, next, settings, err))
        return false;
    if (settings.help || settings.version)
        return true;
    if (!parse_commands(args, next, settings, err) || !check_root(settings, err))
        return false;
    if (settings.commands.empty())
        return usage_error(err, "no command given");
    return true;
}

void print_help(std::ostream &out)
{
    out << "Usage: target-run [OPTION]... COMMAND...\n"
           "Boots the real target kernel (Linux 2.6.22 under qemu-system-mips) once, runs the\n"
           "commands in order in it, as hostk runs them in the hosted kernel, and powers it\n"
           "off. The modules named, the commands and the --root contents go to the guest on\n"
           "a disk of the run's own. Exits 0 when every command succeeded and the guest\n"
           "powered off by itself, 1 otherwise (a guest that does not finish in time is\n"
           "killed), 2 on a usage error, 3 when the kernel oopsed, 4 when it reported a\n"
           "bug (a \"BUG:\" line), 128 + the signal when SIGINT, SIGTERM or SIGHUP ended it.\n"
           "\nOptions:\n";
    for (const OptionSpec &spec : kOptions) {
        std::string left =
            std::string(spec.name) + (spec.argument ? std::string(" ") + spec.argument : "");
        left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
        out << "  " << left << spec.help << '\n';
    }
    out << "hostk's ";
    for (const RefusedOption &option : kRefused)
        out << option.name << (&option == &kRefused[std::size(kRefused) - 1] ? "" : ", ");
    out << " are refused: the real kernel cannot honour them.\n"
           "\nCommands (a command word ends the arguments of the command before it; a\n"
           "\"--\" after exec's arguments ends them, so that they may hold command words):\n";
    for (const CommandSpec &spec : kCommands) {
        std::string left =
            std::string(spec.name) + (*spec.usage ? std::string(" ") + spec.usage : "");
        left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
        out << "  " << left << spec.help << '\n';
    }
}

std::string module_name(const std::string &word)
{
    std::string base = word.substr(word.find_last_of('/') + 1);
    if (base.size() > 3 && base.ends_with(".ko"))
        base.resize(base.size() - 3);
    return base;
}

}  // namespace target_run
