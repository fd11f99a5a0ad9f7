// The runner's commands (commands.cpp): the words of the command line after
// the options, as the user would type them one after another at a shell.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "command_grammar.hpp"
#include "stop_signals.hpp"

namespace hostk {

using Arguments = command_grammar::Arguments;

// Where a command writes, and how it waits.
struct Io {
    std::ostream &out;
    std::ostream &err;
    StopSignals &stop;
};

struct CommandSpec;
using Command = command_grammar::Command<CommandSpec>;

// Parses the commands at args[next...], checking their arguments before the
// kernel boots; false after a usage message.
bool parse_commands(const Arguments &args, std::size_t next, std::vector<Command> &commands,
                    const command_grammar::Usage &usage);
// Runs the command in the booted kernel; false when it failed.
bool execute(const Command &command, Io &io);
// The help's list of the commands.
void print_commands(std::ostream &out);

}  // namespace hostk
