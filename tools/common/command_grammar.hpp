// The command-line grammar that hostk and target-run share, so that one
// command line means the same on either kernel: options first ("--name",
// "--name VALUE", "--name=VALUE"; -h is --help), ending at the first word
// that is no option; then commands, each a word of the program's table with
// the words it takes; and the help's two-column lists of both.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace command_grammar {

using Arguments = std::vector<std::string>;

// A number without a sign, decimal, octal (0...) or hex (0x...), at most max.
bool parse_unsigned(const std::string &text, unsigned long long max, unsigned long long &out);

// Reports a usage error as "PROGRAM: MESSAGE" with the pointer to --help;
// always false, so that a parser can return it.
struct Usage {
    const char *program;
    std::ostream &err;
    bool error(const std::string &message) const;
};

template <class Settings>
struct Option {
    const char *name;
    const char *argument;  // nullptr: the option is a switch
    const char *help;
    // false: the value is not valid for the option.
    bool (*apply)(Settings &settings, const std::string &value);
};

// The setter of a switch that sets (or, with VALUE false, clears) a flag
// of the settings.
template <class Settings, bool Settings::*flag, bool value = true>
bool set_flag(Settings &settings, const std::string &)
{
    settings.*flag = value;
    return true;
}

// Why the program refuses an option it knows of but cannot honour, or ""
// when it does not.
using Refusal = std::string (*)(std::string_view name);

// Applies the options at args[next...]; next is advanced past them.
template <class Settings>
bool parse_options(std::span<const Option<Settings>> options, const Arguments &args, std::size_t &next,
                   Settings &settings, const Usage &usage, Refusal refusal = nullptr)
{
    while (next < args.size() && args[next].starts_with("-")) {
        const std::string &word = args[next++];
        std::size_t equals = word.find('=');
        std::string_view name = std::string_view(word).substr(0, equals);
        if (name == "-h")
            name = "--help";
        if (refusal) {
            if (std::string reason = refusal(name); !reason.empty())
                return usage.error(reason);
        }
        auto spec = std::find_if(options.begin(), options.end(),
                                 [name](const Option<Settings> &option) { return name == option.name; });
        if (spec == options.end())
            return usage.error("unknown option '" + word + "'");
        std::string value;
        if (equals != std::string::npos) {
            if (!spec->argument)
                return usage.error("option '" + std::string(spec->name) + "' takes no value");
            value = word.substr(equals + 1);
        } else if (spec->argument) {
            if (next == args.size())
                return usage.error("option '" + word + "' needs " + spec->argument);
            value = args[next++];
        }
        if (!spec->apply(settings, value))
            return usage.error("invalid value '" + value + "' for " + spec->name);
    }
    return true;
}

// What a command word takes. A program's command table holds these and
// what the program does with the command.
struct CommandGrammar {
    const char *name;
    const char *usage;     // the arguments, as the help shows them
    const char *help;
    const char *required;  // the one word taken verbatim after the name, or nullptr
    // Which further words belong to the command; nullptr: none. A word of
    // the command table always begins the next command instead.
    bool (*takes)(const std::string &word);
    // false: the arguments are not valid.
    bool (*valid)(const Arguments &args);
    // A "--" after the arguments ends them, so that they may hold command
    // words (exec's).
    bool ends_at_dashes = false;
};

template <class Spec>
const Spec *find_command(std::span<const Spec> commands, const std::string &word)
{
    auto spec = std::find_if(commands.begin(), commands.end(),
                             [&word](const Spec &command) { return word == command.grammar.name; });
    return spec == commands.end() ? nullptr : &*spec;
}

template <class Spec>
struct Command {
    const Spec *spec;
    Arguments args;
};

// Parses the commands at args[next...] against a table of Specs, each with
// its CommandGrammar as the member grammar.
template <class Spec>
bool parse_commands(std::span<const Spec> commands, const Arguments &args, std::size_t next,
                    std::vector<Command<Spec>> &out, const Usage &usage)
{
    while (next < args.size()) {
        const std::string &word = args[next++];
        const Spec *spec = find_command(commands, word);
        if (!spec)
            return usage.error("unknown command '" + word + "'");
        const CommandGrammar &grammar = spec->grammar;
        Command<Spec> command{spec, {}};
        if (grammar.required) {
            if (next == args.size())
                return usage.error(word + " needs " + grammar.required);
            command.args.push_back(args[next++]);
        }
        auto rest = args.begin() + static_cast<std::ptrdiff_t>(next);
        auto dashes = grammar.ends_at_dashes ? std::find(rest, args.end(), "--") : args.end();
        if (dashes != args.end()) {
            command.args.insert(command.args.end(), rest, dashes);
            next = static_cast<std::size_t>(dashes - args.begin()) + 1;
        }
        while (dashes == args.end() && grammar.takes && next < args.size() &&
               !find_command(commands, args[next]) && grammar.takes(args[next]))
            command.args.push_back(args[next++]);
        if (grammar.valid && !grammar.valid(command.args))
            return usage.error("invalid arguments for " + word);
        out.push_back(std::move(command));
    }
    return true;
}

// One line of a help list: "  LEFT" padded to width, then the text.
void print_help_line(std::ostream &out, const std::string &left, std::size_t width, const char *help);

template <class Settings>
void print_options(std::ostream &out, std::span<const Option<Settings>> options)
{
    for (const Option<Settings> &spec : options)
        print_help_line(out, std::string(spec.name) + (spec.argument ? std::string(" ") + spec.argument : ""), 24,
                        spec.help);
}

template <class Spec>
void print_commands(std::ostream &out, std::span<const Spec> commands)
{
    for (const Spec &spec : commands) {
        const CommandGrammar &grammar = spec.grammar;
        print_help_line(out, std::string(grammar.name) + (*grammar.usage ? std::string(" ") + grammar.usage : ""),
                        30, grammar.help);
    }
}

}  // namespace command_grammar
