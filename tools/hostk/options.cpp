// The runner's options: each sets up the kernel that the commands then run
// in, or the run itself.
#include "options.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hostk {

namespace {

using Option = command_grammar::Option<Settings>;

// Setters of the options, shared by options of the same kind. false: the
// value is not valid for the option.
template <std::string BootOptions::*field>
bool set_text(Settings &settings, const std::string &value)
{
    // A repeated option overwrites the earlier text. Nothing is checked here: check_settings tries
    // both paths later.
    settings.boot.*field = value;
    return true;
}

// The unnamed string is there because the option table holds setters of one signature, whether or
// not the option takes a value.
template <bool BootOptions::*field> bool set_switch(Settings &settings, const std::string &)
{
    settings.boot.*field = true;
    return true;
}

// The counterpart for an option that takes something away: --no-ipv6 sets ipv6 to false.
template <bool BootOptions::*field> bool clear_switch(Settings &settings, const std::string &)
{
    settings.boot.*field = false;
    return true;
}

// Checked with the others before the kernel boots, so that the message can
// name the part that is wrong.
bool add_syscall_fault(Settings &settings, const std::string &value)
{
    // Repeats add up here, where the other options keep the last value. run() checks every entry
    // with syscall_fault_problem before boot and passes them in this order to syscall_fail_parse
    // afterwards.
    settings.syscall_faults.push_back(value);
    return true;
}

// A count from 1 to the largest long.
bool parse_count(const std::string &text, long &out)
{
    std::uint32_t value;
    // The bound matters where long has 32 bits: 0x80000000 would turn negative, and a negative
    // count means "every one". With a 64-bit long the cast gives 0xffffffff, so the test refuses
    // nothing.
    if (!parse_u32(text, value) || value == 0 || value > static_cast<std::uint32_t>(LONG_MAX))
        return false;
    out = static_cast<long>(value);
    return true;
}

// N or N:COUNT, COUNT a number or "all".
bool set_kmalloc_fault(Settings &settings, const std::string &value)
{
    // Without a colon, find gives npos and substr(0, npos) is the whole text, so "3" and "3:2"
    // share the parse of N.
    std::size_t colon = value.find(':');
    // A bare N fails one allocation. "3:2" gives first 3 and count 2, so allocations 3 and 4 fail;
    // "3:all" gives count -1, every one from the third on. "3:" and ":2" are refused, as
    // parse_count takes no empty text.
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
    // Stored only once both parts are valid. The optional stays empty without the option, and
    // run() then sets up no allocation fault.
    settings.kmalloc_fault = fault;
    return true;
}

// The value goes through a local, so a refused one leaves the boot default in place. 0 is
// accepted.
bool set_strace_size(Settings &settings, const std::string &value)
{
    std::uint32_t size;
    if (!parse_u32(value, size))
        return false;
    settings.boot.strace_size = size;
    return true;
}

// The full 32-bit range is allowed, 0 included, so a test can place the wrap where it wants:
// 0xffffff00 is 256 ticks below 2^32.
bool set_jiffies(Settings &settings, const std::string &value)
{
    std::uint32_t jiffies;
    if (!parse_u32(value, jiffies))
        return false;
    settings.boot.jiffies = jiffies;
    return true;
}

bool set_hung_timeout(Settings &settings, const std::string &value)
{
    // 0 is refused because hung_seconds uses it for "no timeout"; leaving the option out is the
    // way to have none.
    return parse_u32(value, settings.hung_seconds) && settings.hung_seconds > 0;
}

// Each row gives the option word, the name of its value (null when it takes none), the help text
// and the setter. The same table drives both parsing and the help, so a new option needs only a
// row here and a setter.
constexpr Option kOptions[] = {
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
     command_grammar::set_flag<Settings, &Settings::strict>},
    {"--hung-timeout", "S",
     "a command (not sleep or pause) that runs longer than S seconds is hung: show every task, "
     "exit 4",
     set_hung_timeout},
    {"--help", nullptr, "show this help and exit (also -h)",
     command_grammar::set_flag<Settings, &Settings::help>},
    {"--version", nullptr, "show the version and exit",
     command_grammar::set_flag<Settings, &Settings::version>},
};

}  // namespace

// out is written only on success, so a caller's default survives a refused text.
bool parse_u32(const std::string &text, std::uint32_t &out)
{
    // strtoull would accept a sign and negate modulo 2^64, and would read an empty text as 0 with
    // end at the terminator, which the tests below would let through.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    // Base 0 lets the prefix choose: "10" is 10, "010" is 8 and "0x10" is 16.
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // *end catches trailing text such as "10ms" and text with no digits at all. The last test
    // refuses what fits 64 bits but not 32, such as 4294967296.
    if (errno != 0 || *end != '\0' || value > 0xffffffffULL)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool parse_options(const command_grammar::Arguments &args, std::size_t &next, Settings &settings,
                   const command_grammar::Usage &usage)
{
    return command_grammar::parse_options<Settings>(kOptions, args, next, settings, usage);
}

// What the options name outside the kernel, checked before it boots: the
// root must be a directory and the trace file writable.
bool check_settings(const Settings &settings, const command_grammar::Usage &usage)
{
    const std::string &root = settings.boot.root;
    // O_PATH only locates the directory, so it need not be readable; O_DIRECTORY makes the open
    // fail on anything else.
    int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return usage.error("--root '" + root + "': " + std::strerror(errno));
    close(dir);
    const std::string &trace = settings.boot.strace;
    // Empty means no trace and "-" means the kernel log, so neither names a file to try.
    if (!trace.empty() && trace != "-") {
        // The file is created if absent and stays, empty, after the close. Without O_TRUNC an
        // existing trace keeps its contents through this check.
        int file = open(trace.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (file < 0)
            return usage.error("--strace '" + trace + "': " + std::strerror(errno));
        close(file);
    }
    return true;
}

void print_options(std::ostream &out) { command_grammar::print_options<Settings>(out, kOptions); }

}  // namespace hostk
