// The hosted kernel's boot interface, for the runner, the tests and the
// benchmarks: boot and shutdown, and the kernel log. What they may turn and
// read inside a booted kernel is hooks.hpp. Modules never see either: they
// see hostk/include only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace hostk {

struct BootOptions {
    std::string root = "/";                 // the kernel's file-system root
    bool console = false;                   // echo the kernel log live, as a serial console
    std::optional<std::uint32_t> jiffies;   // boot value of jiffies (default: 300 s before the wrap)
    bool ipv6 = true;                       // false: a kernel built without IPv6
    bool realtime = false;                  // apply FIFO priorities to host threads
    std::string strace;                     // trace calls: "" off, "-" into the log, else a file
    std::size_t strace_size = 32;           // octets of a buffer that a trace line shows
    bool strace_time = false;               // each trace line starts with the time of day
};

// One kernel per process. boot() must come before anything else; shutdown()
// ends it (leaked blocks and tasks are reported by the runner).
void boot(const BootOptions &options = {});
void shutdown();
bool booted();
const BootOptions &boot_options();

// ----- the kernel log -------------------------------------------------------
// The whole log; raw keeps the "<N>" level prefix of every line.
std::string dmesg(bool raw = false);
void clear_log();
// Where the live console goes (default: standard output).
void set_console(std::ostream *stream);

}  // namespace hostk
