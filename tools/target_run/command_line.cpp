/*
 * Turns the argument words into a Settings by handing two tables to the shared command_grammar
 * templates: kOptions, whose setters write straight into Settings, and kCommands, which ties each
 * command's grammar to a Verb. parse_command_line runs the options first, then the commands from
 * where the options stopped, and then checks the root directory. The same tables feed print_help,
 * so a new option or command needs just its row there and, for a command, a Verb that the session
 * handles.
 */
#include "command_line.hpp"

#include "command_grammar.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string_view>
#include <unistd.h>

namespace target_run {

namespace {

using command_grammar::CommandGrammar;
using Option = command_grammar::Option<Settings>;

// An empty value is refused because an empty root in Settings already means that no --root was
// given.
bool set_root(Settings &settings, const std::string &value)
{
    settings.root = value;
    return !value.empty();
}

bool set_timeout(Settings &settings, const std::string &value)
{
    // Zero is refused, as the deadline would have passed as soon as the guest started. The upper
    // bound handed over is one day, 86400 seconds.
    unsigned long long seconds;
    if (!command_grammar::parse_unsigned(value, 24 * 3600, seconds) || seconds == 0)
        return false;
    settings.timeout_seconds = static_cast<unsigned>(seconds);
    return true;
}

bool set_udp_port(Settings &settings, const std::string &value)
{
    // The cast to 16 bits relies on parse_unsigned holding the value to 65535. Port 0 is refused
    // because it names no particular port.
    unsigned long long port;
    if (!command_grammar::parse_unsigned(value, 65535, port) || port == 0)
        return false;
    settings.udp_port = static_cast<std::uint16_t>(port);
    return true;
}

// The setters run on a Settings that already holds its defaults, so an option left out changes
// nothing. ipv6 starts out true, which is why --no-ipv6 is the flag that stores false.
constexpr Option kOptions[] = {
    {"--root", "DIR",
     "the guest's file system: a copy of DIR's contents (default: an empty one, with "
     "/var/tmp/osal/)",
     set_root},
    {"--console", nullptr, "echo the kernel's console live, from the boot on",
     command_grammar::set_flag<Settings, &Settings::console>},
    {"--no-ipv6", nullptr, "boot without loading ipv6.ko",
     command_grammar::set_flag<Settings, &Settings::ipv6, false>},
    {"--timeout", "S", "end the guest after S seconds, as failed (default 120)", set_timeout},
    {"--udp-port", "PORT",
     "bring up eth0 (10.0.2.15/24) on an isolated user-mode network and forward UDP PORT "
     "of the host's 127.0.0.1 to it",
     set_udp_port},
    {"--help", nullptr, "show this help and exit (also -h)",
     command_grammar::set_flag<Settings, &Settings::help>},
    {"--version", nullptr, "show the version and exit",
     command_grammar::set_flag<Settings, &Settings::version>},
};

// hostk's options that the real kernel cannot honour, each with the reason.
struct RefusedOption {
    const char *name;
    bool takes_value;
    const char *reason;
};

// These names get a message with the reason instead of being handled as options. print_help lists
// them in this order.
constexpr RefusedOption kRefused[] = {
    {"--jiffies", true, "the real kernel starts its jiffies 300 s before they wrap, always"},
    {"--strace", true, "the real kernel has no system-call trace"},
    {"--fail-syscall", true, "the real kernel cannot be told to fail system calls"},
    {"--fail-kmalloc", true, "the real kernel cannot be told to fail allocations"},
    {"--rt", false, "the real kernel always applies the tasks' priorities and niceness"},
    {"--strict", false, "the real kernel is not shut down, so nothing is counted as left behind"},
    {"--hung-timeout", true, "--timeout bounds the whole run of the real kernel"},
};

// Passed to parse_options as a callback. An empty string means that the name is not in kRefused,
// so this function has nothing to say about it.
std::string refusal(std::string_view name)
{
    auto refused = std::find_if(std::begin(kRefused), std::end(kRefused),
                                [&](const RefusedOption &option) { return name == option.name; });
    if (refused == std::end(kRefused))
        return "";
    return "option '" + std::string(name) + "' is hostk's only: " + refused->reason;
}

// One row of kCommands. The parsed commands point back to their row, from which parse_command_line
// takes both the verb and the name.
struct CommandSpec {
    CommandGrammar grammar;
    Verb verb;
};

bool any_word(const std::string &) { return true; }

// The name before "=" must not be empty, but the value may be: "debug=" and "a=b=c" pass, "=1" and
// "debug" do not.
bool parameter_word(const std::string &word)
{
    std::size_t equals = word.find('=');
    return equals != std::string::npos && equals > 0;
}

bool raw_flag(const std::string &word) { return word == "-r"; }

// Only checks the word: the number is dropped, and the session passes the original text on to the
// guest. args must hold at least one word.
bool milliseconds(const std::vector<std::string> &args)
{
    unsigned long long ms;
    return command_grammar::parse_unsigned(args[0], 0xffffffffULL, ms);
}

// The session reads args[0] of insmod, rmmod, modinfo, sleep and exec without checking the count,
// so those rows must keep their required operand.
constexpr CommandSpec kCommands[] = {
    {{"insmod", "FILE [NAME=VALUE]...", "load a module file and set its parameters", "FILE",
      parameter_word, nullptr},
     Verb::insmod},
    {{"rmmod", "NAME", "unload a module", "NAME", nullptr, nullptr}, Verb::rmmod},
    {{"lsmod", "", "list the loaded modules, the newest first", nullptr, nullptr, nullptr},
     Verb::lsmod},
    {{"modinfo", "FILE", "show a module file's information records (read on the host)", "FILE",
      nullptr, nullptr},
     Verb::modinfo},
    {{"dmesg", "[-r]", "print the kernel log (-r: raw, with the level prefixes)", nullptr, raw_flag,
      nullptr},
     Verb::dmesg},
    {{"sleep", "MS", "wait MS milliseconds", "MS", nullptr, milliseconds}, Verb::sleep},
    {{"ps", "", "list the kernel's tasks: pid, state, policy, priority, nice, name", nullptr,
      nullptr, nullptr},
     Verb::ps},
    {{"exec", "PROGRAM [ARG]...",
      "run a host program while the guest runs on, and wait for it; fails unless it exits 0",
      "PROGRAM", any_word, nullptr, true},
     Verb::exec},
    {{"pause", "",
      "wait for Ctrl-C (SIGINT) or SIGTERM, then go on (the timeout stands still meanwhile)",
      nullptr, nullptr, nullptr},
     Verb::pause},
};

// A --root that is no directory is the caller's mistake, as for hostk.
bool check_root(const Settings &settings, const command_grammar::Usage &usage)
{
    if (settings.root.empty())
        return true;
    // O_PATH asks for no read permission on the directory itself, so this settles only that it
    // exists and is a directory. A directory that cannot be listed fails later, when the disk is
    // packed.
    int dir = open(settings.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return usage.error("--root '" + settings.root + "': " + std::strerror(errno));
    close(dir);
    return true;
}

}  // namespace

bool parse_command_line(const std::vector<std::string> &args, Settings &settings,
                        std::ostream &err)
{
    command_grammar::Usage usage{"target-run", err};
    std::size_t next = 0;
    if (!command_grammar::parse_options<Settings>(kOptions, args, next, settings, usage, refusal))
        return false;
    // Returning here lets --help and --version work without a command, and leaves whatever follows
    // the options unparsed.
    if (settings.help || settings.version)
        return true;
    std::vector<command_grammar::Command<CommandSpec>> commands;
    if (!command_grammar::parse_commands<CommandSpec>(kCommands, args, next, commands, usage) ||
        !check_root(settings, usage))
        return false;
    // Copies what the session needs, so Settings does not depend on the grammar's own structures.
    for (const auto &command : commands)
        settings.commands.push_back({command.spec->verb, command.spec->grammar.name, command.args});
    if (settings.commands.empty())
        return usage.error("no command given");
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
    command_grammar::print_options<Settings>(out, kOptions);
    out << "hostk's ";
    // Comparing addresses finds the last element, which gets no comma after it.
    for (const RefusedOption &option : kRefused)
        out << option.name << (&option == &kRefused[std::size(kRefused) - 1] ? "" : ", ");
    out << " are refused: the real kernel cannot honour them.\n"
           "\nCommands (a command word ends the arguments of the command before it; a\n"
           "\"--\" after exec's arguments ends them, so that they may hold command words):\n";
    command_grammar::print_commands<CommandSpec>(out, kCommands);
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole word is kept.
// "/lib/snd.ko" becomes "snd", while a bare ".ko" stays as it is because the length must exceed 3.
std::string module_name(const std::string &word)
{
    std::string base = word.substr(word.find_last_of('/') + 1);
    if (base.size() > 3 && base.ends_with(".ko"))
        base.resize(base.size() - 3);
    return base;
}

}  // namespace target_run
