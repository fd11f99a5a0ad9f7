// The system-call trace: each call with its arguments in the target's terms
// and its result, as strace shows them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "arch/mips/syscall.hpp"
#include "arch/mips/syscall_table.hpp"
#include "kernel/task.hpp"
#include "lib/host_format.hpp"

#include "arch/mips/abi.hpp"
#include "linux/sched.h"

namespace {

using hostk::Arg;
using hostk::SyscallSpec;

// Gives nullptr for a number without a row in the table; syscall_name and format_call then make up
// "syscall_N" from the number.
const char *call_name(long number)
{
    const SyscallSpec *spec = hostk::find_syscall(number);
    return spec ? spec->name : nullptr;
}

// The buffer bounds each piece to 63 characters, so this is for numbers and short fixed text.
// Octets and names of open length are appended to strings instead.
std::string printed(const char *format, auto... values)
{
    char buf[64];
    hostk::host_snprintf(buf, sizeof buf, format, values...);
    return buf;
}

std::string pointer(long address) { return address ? printed("%#lx", static_cast<unsigned long>(address)) : "NULL"; }

// The name of a value of a kind, or the number.
std::string value_name(hostk::AbiKind kind, long value)
{
    // The first row with the value wins where several names share one.
    for (const hostk::AbiName &n : hostk::target_names(kind))
        if (n.value == value)
            return n.name;
    return printed("%ld", value);
}

// The single-bit names of a set, then what is left in hex: "O_CREAT|0x4000".
std::string bit_names(hostk::AbiKind kind, unsigned long bits, std::string text = {})
{
    for (const hostk::AbiName &n : hostk::target_names(kind)) {
        auto bit = static_cast<unsigned long>(n.value);
        // Rows of value 0 and masks of several bits are passed over: 0x4000 & 0x3fff is 0, so
        // 0x4000 counts as a single bit, while 3 & 2 is 2, so 3 does not. Clearing each named bit
        // keeps a second name for it from being printed and leaves only the unnamed bits for the
        // hex at the end.
        if (bit && (bit & (bit - 1)) == 0 && (bits & bit)) {
            text += text.empty() ? "" : "|";
            text += n.name;
            bits &= ~bit;
        }
    }
    // An empty set with no text before it still gives "0"; with text passed in and no bits left,
    // the text stands alone.
    if (bits || text.empty())
        text += (text.empty() ? "" : "|") + printed("%#lx", bits);
    return text;
}

// The access mode is a number within the kO_ACCMODE bits, not a set of flags, and it may be 0,
// which bit_names would never name. It is therefore looked up by value and handed on as the start
// of the text, to which the other flags are joined.
std::string open_flags(unsigned long flags)
{
    std::string access = value_name(hostk::AbiKind::open_flag, static_cast<long>(flags & target::kO_ACCMODE));
    unsigned long rest = flags & ~static_cast<unsigned long>(target::kO_ACCMODE);
    return rest ? bit_names(hostk::AbiKind::open_flag, rest, access) : access;
}

// At least three digits with a leading zero: 0 gives "000", 7 gives "007" and 0644 gives "0644".
std::string octal(unsigned long mode) { return printed("%#03lo", mode); }

// "S_IFIFO|0666": the file type by name, the permission bits in octal.
std::string file_mode(unsigned long mode)
{
    unsigned long type = mode & target::kS_IFMT;
    std::string permissions = octal(mode & 07777);
    if (!type)
        return permissions;
    // The mask kS_IFMT has a row among the mode names too, or may have; it is no file type, so a
    // mode with all type bits set falls through to plain octal.
    for (const hostk::AbiName &n : hostk::target_names(hostk::AbiKind::mode))
        if (static_cast<unsigned long>(n.value) == type && n.value != target::kS_IFMT)
            return std::string(n.name) + "|" + permissions;
    return octal(mode);
}

std::string access_mode(unsigned long mode)
{
    // Mode 0 is a value with its own name, which bit_names would print as "0".
    return mode ? bit_names(hostk::AbiKind::access, mode) : value_name(hostk::AbiKind::access, 0);
}

// Octets in quotes, escaped as strace escapes them: C escapes, the rest of
// what is not printable in octal, three digits where a digit follows.
std::string quoted(const unsigned char *octets, std::size_t length)
{
    std::string text = "\"";
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = octets[i];
        switch (c) {
        case '"': text += "\\\""; continue;
        case '\\': text += "\\\\"; continue;
        case '\f': text += "\\f"; continue;
        case '\n': text += "\\n"; continue;
        case '\r': text += "\\r"; continue;
        case '\t': text += "\\t"; continue;
        case '\v': text += "\\v"; continue;
        }
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
            continue;
        }
        // An octal escape takes up to three digits, so a short one would swallow an octal digit
        // after it: octet 1 before '2' is written "\0012", since "\12" would read as a newline.
        // Before '8' or a letter, "\1" is enough.
        bool digit_follows = i + 1 < length && octets[i + 1] >= '0' && octets[i + 1] <= '7';
        text += digit_follows ? printed("\\%03o", unsigned{c}) : printed("\\%o", unsigned{c});
    }
    return text + '"';
}

// A path in quotes; its address when the calling task could not pass it.
std::string path(long address)
{
    const char *string = reinterpret_cast<const char *>(address);
    long length = hostk::user_strnlen(string, 4096);
    if (length < 0)
        return pointer(address);
    return quoted(reinterpret_cast<const unsigned char *>(string), static_cast<std::size_t>(length));
}

std::string sched_param_record(long address)
{
    const void *record = reinterpret_cast<const void *>(address);
    int priority;
    // access_ok asks whether the task may pass the address, read_memory whether the host has it
    // mapped; if either says no, only the address is shown.
    if (!hostk::access_ok(record, sizeof priority) || !hostk::read_memory(record, &priority, sizeof priority))
        return pointer(address);
    return printed("{sched_priority=%d}", priority);
}

bool is_device(long mode)
{
    unsigned long type = static_cast<unsigned long>(mode) & target::kS_IFMT;
    return type == target::kS_IFCHR || type == target::kS_IFBLK;
}

// Whether argument i is shown, given the others.
bool shown(Arg kind, const long args[3])
{
    // The conditional kinds all look at args[1], so a table row that uses them must have its
    // flags, mode or command as the second argument.
    switch (kind) {
    case Arg::none: return false;
    case Arg::create_mode: return static_cast<unsigned long>(args[1]) & target::kO_CREAT;
    case Arg::device: return is_device(args[1]);
    case Arg::fcntl_arg: return args[1] == target::kF_SETFL || args[1] == target::kF_SETFD || args[1] == target::kF_DUPFD;
    default: return true;
    }
}

// A buffer that the call filled, as far as it did: its address after a
// failure.
std::string filled_buffer(long address, long result)
{
    // The result is used as the length below, so an error must be turned away before the cast
    // makes it a huge size.
    if (result < 0)
        return pointer(address);
    return hostk::trace_buffer(reinterpret_cast<const void *>(address), static_cast<std::size_t>(result));
}

std::string argument(Arg kind, long value, const long args[3], long result)
{
    auto bits = static_cast<unsigned long>(value);
    switch (kind) {
    case Arg::path: return path(value);
    case Arg::in_buffer:
        // The length comes from args[2]: a row with an in_buffer must have its count as the third
        // argument.
        return hostk::trace_buffer(reinterpret_cast<const void *>(value), static_cast<std::size_t>(args[2]));
    case Arg::out_buffer: return filled_buffer(value, result);
    case Arg::count: return printed("%lu", bits);
    case Arg::open_flags: return open_flags(bits);
    case Arg::create_mode: return octal(bits);
    case Arg::file_mode: return file_mode(bits);
    case Arg::access_mode: return access_mode(bits);
    case Arg::fcntl_cmd: return value_name(hostk::AbiKind::fcntl_cmd, value);
    // Only kF_SETFL takes open flags; the other commands that shown() lets through take a plain
    // number.
    case Arg::fcntl_arg: return args[1] == target::kF_SETFL ? open_flags(bits) : printed("%ld", value);
    case Arg::policy: return value_name(hostk::AbiKind::sched_policy, value);
    case Arg::sched_param: return sched_param_record(value);
    case Arg::family: return value_name(hostk::AbiKind::af, value);
    case Arg::sock_type: return value_name(hostk::AbiKind::sock_type, value);
    case Arg::protocol: return value_name(hostk::AbiKind::protocol, value);
    default: return printed("%ld", value);
    }
}

// The kernel's own codes (ERESTARTSYS), which a kernel caller sees as they
// are: the error table's kernel rows.
struct KernelError {
    int number;
    const char *name;
    const char *text;
};

// The ordinary rows of the error table expand to nothing here, so that only the kernel rows become
// entries.
constexpr KernelError kKernelErrors[] = {
#define __HOSTK_ERRNO(name, value, text)
#define __HOSTK_KERNEL_ERRNO(name, value, text) {value, #name, text},
#include "asm/errno_table.h"
#undef __HOSTK_KERNEL_ERRNO
#undef __HOSTK_ERRNO
};

// "ENOENT (No such file or directory)"; a kernel code by its name too.
std::string error_text(int error)
{
    for (const KernelError &e : kKernelErrors)
        if (e.number == error)
            return std::string(e.name) + " (" + e.text + ")";
    // A number without a name is shown as "E" and the number, such as "E999".
    const char *name = hostk::target_errno_name(error);
    return (name ? std::string(name) : printed("E%d", error)) + " (" + hostk::target_strerror(error) + ")";
}

// The pipe through which read_memory lets the host kernel read for it: a
// write from memory that is not mapped fails with EFAULT instead of faulting.
std::mutex probe_lock;
// Opened by the first read_memory and kept open afterwards; used only with probe_lock held.
int probe_pipe[2] = {-1, -1};

}  // namespace

namespace hostk {

bool read_memory(const void *address, void *out, std::size_t size)
{
    constexpr std::size_t kChunk = 4096;  // within what a pipe holds
    // One pipe serves all threads, so the lock is held over the whole copy; otherwise one caller
    // could read back another's octets. Since the pipe does not block, no call waits on it while
    // holding the lock.
    std::lock_guard guard(probe_lock);
    if (probe_pipe[0] < 0 && pipe2(probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Keeps the pipe marked as unopened, so that the next call tries again.
        probe_pipe[0] = -1;
        return false;
    }
    const char *from = static_cast<const char *>(address);
    char *to = static_cast<char *>(out);
    for (std::size_t done = 0; done < size;) {
        std::size_t chunk = std::min(size - done, kChunk);
        ssize_t wrote = write(probe_pipe[1], from + done, chunk);
        // What was written is read back before the lengths are judged. A chunk that runs into an
        // unmapped page may be written in part, and those octets must not stay in the pipe for the
        // next call. On failure out may thus be partly filled. A size of 5000 goes as 4096 and
        // then 904.
        ssize_t got = wrote > 0 ? read(probe_pipe[0], to + done, static_cast<std::size_t>(wrote)) : 0;
        if (wrote != static_cast<ssize_t>(chunk) || got != wrote)
            return false;
        done += chunk;
    }
    return true;
}

std::string trace_pointer(const void *address) { return pointer(reinterpret_cast<long>(address)); }

std::string trace_buffer(const void *address, std::size_t length)
{
    if (!address)
        return "NULL";
    // Only the octets to be shown are checked and copied: with length 100 and a limit of 32, 32
    // are read and "..." follows the closing quote.
    std::size_t shown = std::min(length, trace_string_limit());
    std::string octets(shown, '\0');
    if (!access_ok(address, shown) || !read_memory(address, octets.data(), shown))
        return trace_pointer(address);
    return quoted(reinterpret_cast<const unsigned char *>(octets.data()), shown) + (length > shown ? "..." : "");
}

std::string trace_value(AbiKind kind, long value) { return value_name(kind, value); }

std::string trace_flags(AbiKind kind, unsigned long bits) { return bits ? bit_names(kind, bits) : "0"; }

std::string format_kernel_result(long result, bool injected)
{
    // The error keeps its sign before the name, as kernel code sees it, where format_result writes
    // "-1" first. A negative result below -4095 is no error and prints as a number.
    if (hostk::is_error_result(result))
        return " = -" + error_text(static_cast<int>(-result)) + (injected ? " (INJECTED)" : "");
    return printed(" = %ld", result);
}

// Gives the full number, target::kNR_Linux included, or -1 for a name that is not in the table.
long syscall_number(const std::string &name)
{
    for (const SyscallSpec &spec : kSyscallTable)
        if (name == spec.name)
            return spec.number;
    return -1;
}

std::string syscall_name(long number)
{
    const char *name = call_name(number);
    return name ? name : "syscall_" + std::to_string(number);
}

// True for a call that returns to its caller, false for a row marked as ending the thread. A
// number without a row counts as returning, so its result is still printed.
bool call_returns(long number)
{
    const SyscallSpec *spec = find_syscall(number);
    return !spec || spec->returns;
}

std::string syscall_name_list()
{
    std::string text;
    for (const SyscallSpec &spec : kSyscallTable)
        text += std::string(text.empty() ? "" : ", ") + spec.name;
    return text;
}

// An out_buffer is shown by its result, so a call that fills one must be formatted after it has
// run.
std::string format_call(long number, const long args[3], long result)
{
    const char *name = call_name(number);
    std::string text = name ? name : printed("syscall_%ld", number);
    text += '(';
    const SyscallSpec *spec = find_syscall(number);
    for (int i = 0; i < 3; ++i) {
        // An unknown call shows all three arguments as plain numbers.
        Arg kind = spec ? spec->args[i] : Arg::number;
        if (!shown(kind, args))
            continue;
        // The comma goes by position, not by what was printed before, so a row's first argument
        // must be one that is shown if a later one is.
        text += i ? ", " : "";
        text += argument(kind, args[i], args, result);
    }
    return text + ')';
}

std::string format_result(long number, const long args[3], long result, bool injected)
{
    // This comes first because result means nothing for a call that does not return.
    if (!call_returns(number))
        return " = ?";
    // The handler's -2 becomes " = -1 ENOENT (No such file or directory)", as a user program sees
    // it.
    if (hostk::is_error_result(result))
        return " = -1 " + error_text(static_cast<int>(-result)) + (injected ? " (INJECTED)" : "");
    // The result of kF_GETFL is itself a set of open flags, so it is shown in hex and by name.
    // Errors have already left above, so no negative error number is split into flags.
    if (number == target::kNR_fcntl && args[1] == target::kF_GETFL)
        return printed(" = %#lx", static_cast<unsigned long>(result)) + " (flags " +
               open_flags(static_cast<unsigned long>(result)) + ")";
    return printed(" = %ld", result);
}

}  // namespace hostk
