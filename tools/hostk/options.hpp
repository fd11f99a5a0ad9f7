// The runner's options (options.cpp): "--name", "--name VALUE" or
// "--name=VALUE", before the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command_grammar.hpp"
#include "hostk.hpp"

namespace hostk {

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

// Applies the options at args[next...]; next is advanced past them. false
// after a usage message.
bool parse_options(const command_grammar::Arguments &args, std::size_t &next, Settings &settings,
                   const command_grammar::Usage &usage);
// What the options name outside the kernel, checked before it boots: the
// root must be a directory and the trace file writable.
bool check_settings(const Settings &settings, const command_grammar::Usage &usage);
// The help's list of the options.
void print_options(std::ostream &out);

// A number of 32 bits without a sign, decimal, octal (0...) or hex (0x...).
bool parse_u32(const std::string &text, std::uint32_t &out);

}  // namespace hostk
