// target-run's command line: options, then commands in the hosted kernel
// runner's language (hostk --help), word for word the same grammar, so that
// one command line runs on either kernel.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace target_run {

enum class Verb { insmod, rmmod, lsmod, modinfo, dmesg, sleep, ps, exec, pause };

struct Command {
    Verb verb;
    std::string word;                // the command's name, as typed
    std::vector<std::string> args;   // its arguments, as typed
};

struct Settings {
    std::string root;                 // --root DIR; empty: a root of the guest's own
    bool console = false;             // --console
    bool ipv6 = true;                 // --no-ipv6 clears it
    unsigned timeout_seconds = 120;   // --timeout S
    std::optional<std::uint16_t> udp_port;  // --udp-port PORT
    bool help = false;
    bool version = false;
    std::vector<Command> commands;
};

// Exit statuses, hostk's: see print_help.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOops = 3;
constexpr int kExitKernelBug = 4;

// Parses the words after the program name; false after a usage message on
// err.
bool parse_command_line(const std::vector<std::string> &args, Settings &settings,
                        std::ostream &err);

void print_help(std::ostream &out);

// The module name that rmmod takes from a word: the file name without its
// directory and ".ko", as hostk takes it.
std::string module_name(const std::string &word);

}  // namespace target_run
