// The runner's commands: each word, what it takes, and what it does in the
// booted kernel. Messages are those of the module tools, so that a script or
// a developer reads the same text as on the target.
#include "commands.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "arch/mips/abi.hpp"
#include "hooks.hpp"
#include "host_program.hpp"
#include "hostk.hpp"
#include "kernel/module/loader.hpp"
#include "options.hpp"

namespace hostk {

struct CommandSpec {
    command_grammar::CommandGrammar grammar;
    // false: the command failed.
    bool (*execute)(const Arguments &args, Io &io);
};

namespace {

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
    pid_t child;
    if (int error = host_program::spawn(args, {SIGINT, SIGTERM, SIGPIPE}, child); error != 0) {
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
    io.err << "hostk: exec: '" << args[0] << "' " << host_program::how_it_ended(status) << '\n';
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
    {{"insmod", "FILE [NAME=VALUE]...", "load a module file and set its parameters", "FILE",
      parameter_word, nullptr},
     run_insmod},
    {{"rmmod", "NAME", "unload a module", "NAME", nullptr, nullptr}, run_rmmod},
    {{"lsmod", "", "list the loaded modules, the newest first", nullptr, nullptr, nullptr},
     run_lsmod},
    {{"modinfo", "FILE", "show a module file's information records, without loading it", "FILE",
      nullptr, nullptr},
     run_modinfo},
    {{"dmesg", "[-r]", "print the kernel log (-r: raw, with the level prefixes)", nullptr, raw_flag,
      nullptr},
     run_dmesg},
    {{"sleep", "MS", "wait MS milliseconds", "MS", nullptr, milliseconds}, run_sleep},
    {{"ps", "", "list the kernel's tasks: pid, state, policy, priority, nice, name", nullptr,
      nullptr, nullptr},
     run_ps},
    {{"exec", "PROGRAM [ARG]...",
      "run a host program beside the kernel and wait for it; fails unless it exits 0", "PROGRAM",
      any_word, nullptr, true},
     run_exec},
    {{"pause", "", "wait for Ctrl-C (SIGINT) or SIGTERM, then go on with the next command",
      nullptr, nullptr, nullptr},
     run_pause},
};

}  // namespace

bool parse_commands(const Arguments &args, std::size_t next, std::vector<Command> &commands,
                    const command_grammar::Usage &usage)
{
    return command_grammar::parse_commands<CommandSpec>(kCommands, args, next, commands, usage);
}

// Each command runs as a fresh user process, as insmod and rmmod do on the
// target: a thread of its own, with its own file table.
bool execute(const Command &command, Io &io)
{
    bool waits_by_design = command.spec->execute == run_sleep || command.spec->execute == run_pause;
    io.stop.command_begins(command.spec->grammar.name, !waits_by_design);
    bool ok = false;
    std::thread process([&] {
        try {
            UserProcess user(command.spec->grammar.name);
            ok = command.spec->execute(command.args, io);
        } catch (const std::system_error &e) {
            io.err << "hostk: " << command.spec->grammar.name << ": " << e.what() << '\n';
        }
    });
    process.join();
    io.stop.command_ends();
    return ok;
}

void print_commands(std::ostream &out) { command_grammar::print_commands<CommandSpec>(out, kCommands); }

}  // namespace hostk
