// Translation between the target's constants and the host's, from the one
// table of each kind: every entry carries its target value and, under the
// same name, the host's.
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arch/mips/abi.hpp"

// hostk's sources take the host's clone flags and scheduling parameter for
// the target's (<linux/sched.h>): they have the target's values and layout.
static_assert(CSIGNAL == 0xff && CLONE_VM == 0x100 && CLONE_FS == 0x200 && CLONE_FILES == 0x400 &&
              CLONE_SIGHAND == 0x800);
// The target's structure can be used as the host's only while the priority is its sole member: one
// int at offset 0.
static_assert(sizeof(sched_param) == sizeof(int) && offsetof(sched_param, sched_priority) == 0);

namespace {

struct ErrnoEntry {
    const char *name;
    int target;
    int host;
    const char *text;
};

// `#name` keeps the spelling while the bare `name` expands to the host's macro, so each row pairs
// both numbers without listing the host's. Routing `name` through a further macro before `#` would
// turn the text into a number. Row order counts: the lookups below return the first match.
constexpr ErrnoEntry kErrnoTable[] = {
#define __HOSTK_ERRNO(name, value, text) {#name, value, name, text},
#include "asm/errno_table.h"
#undef __HOSTK_ERRNO
};

// Shared by flag tables and value tables, which read a host of 0 differently: for flags it means
// that the host has no such bit, for values it is an ordinary number.
struct Entry {
    const char *name;
    long target;
    long host;
};

constexpr Entry kOpenFlags[] = {
#define __HOSTK_OPEN_FLAG(name, value) {#name, value, name},
#include "asm/fcntl_table.h"
#undef __HOSTK_OPEN_FLAG
};

// Mixes two kinds of row: file types, which are values of one field, and single permission bits.
// is_file_type() tells them apart.
constexpr Entry kModes[] = {
#define __HOSTK_MODE(name, value) {#name, value, name},
#include "asm/stat_table.h"
#undef __HOSTK_MODE
};

constexpr Entry kAccessModes[] = {
#define __HOSTK_ACCESS(name, value) {#name, value, name},
#include "asm/access_table.h"
#undef __HOSTK_ACCESS
};

constexpr Entry kFamilies[] = {
#define __HOSTK_AF(name, value) {#name, value, name},
#include "asm/socket_table.h"
#undef __HOSTK_AF
};

constexpr Entry kSockTypes[] = {
#define __HOSTK_SOCK_TYPE(name, value) {#name, value, name},
#include "asm/socket_table.h"
#undef __HOSTK_SOCK_TYPE
};

constexpr Entry kProtocols[] = {
#define __HOSTK_IPPROTO(name, value) {#name, value, name},
#include "asm/socket_table.h"
#undef __HOSTK_IPPROTO
};

constexpr Entry kLevels[] = {
#define __HOSTK_SOL(name, value) {#name, value, name},
#include "asm/socket_table.h"
#undef __HOSTK_SOL
};

// An option number means something only within its level, so the level is part of the key.
struct SockoptEntry {
    int target_level;
    Entry option;
};

// Pasting with ## keeps the host's macro for the level from expanding: SOL_SOCKET becomes
// target::kSOL_SOCKET, which must exist as a constant.
constexpr SockoptEntry kSockopts[] = {
#define __HOSTK_SOCKOPT(level, name, value) {target::k##level, {#name, value, name}},
#include "asm/socket_table.h"
#undef __HOSTK_SOCKOPT
};

constexpr Entry kMsgFlags[] = {
#define __HOSTK_MSG(name, value) {#name, value, name},
#include "asm/socket_table.h"
#undef __HOSTK_MSG
};

// Names only: the kernel carries these values itself and never hands them
// to the host.
constexpr hostk::AbiName kFcntlCmdNames[] = {
#define __HOSTK_FCNTL_CMD(name, value) {#name, value},
#include "asm/fcntl_cmd_table.h"
#undef __HOSTK_FCNTL_CMD
};

constexpr hostk::AbiName kSchedPolicyNames[] = {
#define __HOSTK_SCHED_POLICY(name, value) {#name, value},
#include "asm/sched_table.h"
#undef __HOSTK_SCHED_POLICY
};

// The access mode is a field whose values every Linux port shares.
static_assert(O_ACCMODE == target::kO_ACCMODE && O_RDONLY == target::kO_RDONLY &&
              O_WRONLY == target::kO_WRONLY && O_RDWR == target::kO_RDWR);

// v & (v - 1) clears the lowest set bit: 0x80 & 0x7f is 0, so true; 3 & 2 is 2, so false. Testing
// v > 0 first rules out zero and keeps v - 1 from overflowing.
constexpr bool single_bit(long v) { return v > 0 && (v & (v - 1)) == 0; }

// Translates a set of single-bit flags; entries that are no single bit
// (fields, groups, masks) and flags the host lacks (0) take no part.
template <std::size_t N> unsigned long to_host_bits(const Entry (&table)[N], unsigned long target_bits)
{
    unsigned long host = 0;
    for (const Entry &e : table)
        if (single_bit(e.target) && e.host && (target_bits & e.target))
            host |= static_cast<unsigned long>(e.host);
    return host;
}

// The whole host value must be present, not just part of it: a host flag made of two bits is not
// reported when only one of them is set. Host bits without a row are dropped.
template <std::size_t N> unsigned long to_target_bits(const Entry (&table)[N], unsigned long host_bits)
{
    unsigned long target = 0;
    for (const Entry &e : table) {
        auto host = static_cast<unsigned long>(e.host);
        if (single_bit(e.target) && host && (host_bits & host) == host)
            target |= static_cast<unsigned long>(e.target);
    }
    return target;
}

// Matches the number as a whole, so flags combined with it make the lookup fail. Since 0 can be a
// valid result, callers must test for -1, not for zero.
template <std::size_t N> int to_host_value(const Entry (&table)[N], long target)
{
    for (const Entry &e : table)
        if (e.target == target)
            return static_cast<int>(e.host);
    return -1;
}

template <std::size_t N> int to_target_value(const Entry (&table)[N], long host)
{
    for (const Entry &e : table)
        if (e.host == host)
            return static_cast<int>(e.target);
    return -1;
}

// The file types are values of the S_IFMT field; the rest single bits.
bool is_file_type(const Entry &e) { return e.target != target::kS_IFMT && (e.target & ~long{target::kS_IFMT}) == 0; }

}  // namespace

namespace hostk {

int target_errno(int host)
{
    // Both names mean the same condition, but a system may number them apart; folding them lets
    // one row serve both.
    if (host == EWOULDBLOCK)
        host = EAGAIN;
    for (const ErrnoEntry &e : kErrnoTable)
        if (e.host == host)
            return e.target;
    return target::kEIO;
}

// Reads errno, so call it directly after the failing host call, before another call can overwrite
// it. The result is negative, as kernel functions return errors: a host ENOSYS of 38 becomes -89.
long host_error() { return -target_errno(errno); }

int host_errno(int target)
{
    for (const ErrnoEntry &e : kErrnoTable)
        if (e.target == target)
            return e.host;
    // The fallback differs from target_errno()'s EIO, so an unknown number does not survive a
    // round trip.
    return EINVAL;
}

const char *target_strerror(int target)
{
    for (const ErrnoEntry &e : kErrnoTable)
        if (e.target == target)
            return e.text;
    // Fixed text without the number; a caller that wants it shown must add it.
    return "Unknown error";
}

const char *target_errno_name(int target)
{
    for (const ErrnoEntry &e : kErrnoTable)
        if (e.target == target)
            return e.name;
    return nullptr;
}

// The match is exact and case-sensitive; 0 means that no row has the name.
int target_errno_by_name(std::string_view name)
{
    for (const ErrnoEntry &e : kErrnoTable)
        if (name == e.name)
            return e.target;
    return 0;
}

unsigned host_open_flags(unsigned target_flags)
{
    // The access mode is a two-bit field, not flags, and is copied unchanged. For 0x81, the 1
    // (write only) stays and 0x80 (O_NONBLOCK) goes through the table, giving 0x801 where the
    // host's O_NONBLOCK is 0x800.
    return (target_flags & target::kO_ACCMODE) |
           static_cast<unsigned>(to_host_bits(kOpenFlags, target_flags & ~target::kO_ACCMODE));
}

unsigned target_open_flags(unsigned host_flags)
{
    return (host_flags & O_ACCMODE) |
           static_cast<unsigned>(to_target_bits(kOpenFlags, host_flags & ~unsigned{O_ACCMODE}));
}

unsigned host_mode(unsigned target_mode)
{
    unsigned host = 0;
    // Types are compared as whole field values because they share bits: S_IFBLK (060000) contains
    // S_IFDIR (040000). An unknown type leaves 0.
    for (const Entry &e : kModes)
        if (is_file_type(e) && static_cast<long>(target_mode & target::kS_IFMT) == e.target)
            host = static_cast<unsigned>(e.host);
    // Masking out S_IFMT is needed: S_IFDIR is itself a single bit and would otherwise be added
    // for a block device.
    return host | static_cast<unsigned>(to_host_bits(kModes, target_mode & ~target::kS_IFMT));
}

unsigned target_mode(unsigned host_mode)
{
    unsigned target = 0;
    for (const Entry &e : kModes)
        if (is_file_type(e) && static_cast<long>(host_mode & S_IFMT) == e.host)
            target = static_cast<unsigned>(e.target);
    return target | static_cast<unsigned>(to_target_bits(kModes, host_mode & ~unsigned{S_IFMT}));
}

// An F_OK of 0 has no bits and stays 0. Bits without a row vanish without an error.
int host_access_mode(int target_mode) { return static_cast<int>(to_host_bits(kAccessModes, static_cast<unsigned>(target_mode))); }

int host_af(int target) { return to_host_value(kFamilies, target); }
int target_af(int host) { return to_target_value(kFamilies, host); }
// MIPS numbers SOCK_DGRAM 1 and SOCK_STREAM 2, the reverse of most ports, so an untranslated type
// would open the wrong kind of socket.
int host_socktype(int target) { return to_host_value(kSockTypes, target); }
int target_socktype(int host) { return to_target_value(kSockTypes, host); }
int host_protocol(int target) { return to_host_value(kProtocols, target); }
int target_protocol(int host) { return to_target_value(kProtocols, host); }
int host_sockopt_level(int target) { return to_host_value(kLevels, target); }

// Takes the target's level, not the result of host_sockopt_level().
int host_sockopt_name(int target_level, int target_name)
{
    for (const SockoptEntry &e : kSockopts)
        if (e.target_level == target_level && e.option.target == target_name)
            return static_cast<int>(e.option.host);
    return -1;
}

unsigned host_msg_flags(unsigned target_flags) { return static_cast<unsigned>(to_host_bits(kMsgFlags, target_flags)); }
unsigned target_msg_flags(unsigned host_flags) { return static_cast<unsigned>(to_target_bits(kMsgFlags, host_flags)); }

namespace {

// A function cannot return an array, so the struct carries it out of names_of().
template <std::size_t N> struct NameTable {
    AbiName names[N];
};

template <std::size_t N> constexpr NameTable<N> names_of(const Entry (&table)[N])
{
    NameTable<N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out.names[i] = {table[i].name, table[i].target};
    return out;
}

// Static storage keeps the spans handed out by target_names() valid for the whole run.
constexpr auto kOpenFlagNames = names_of(kOpenFlags);
constexpr auto kModeNames = names_of(kModes);
constexpr auto kAccessNames = names_of(kAccessModes);
constexpr auto kFamilyNames = names_of(kFamilies);
constexpr auto kSockTypeNames = names_of(kSockTypes);
constexpr auto kProtocolNames = names_of(kProtocols);
constexpr auto kLevelNames = names_of(kLevels);
constexpr auto kMsgFlagNames = names_of(kMsgFlags);

}  // namespace

std::span<const AbiName> target_names(AbiKind kind)
{
    switch (kind) {
    case AbiKind::open_flag: return kOpenFlagNames.names;
    // This table and the scheduling policies are already AbiName arrays, hence no .names.
    case AbiKind::fcntl_cmd: return kFcntlCmdNames;
    case AbiKind::mode: return kModeNames.names;
    case AbiKind::access: return kAccessNames.names;
    case AbiKind::sched_policy: return kSchedPolicyNames;
    case AbiKind::af: return kFamilyNames.names;
    case AbiKind::sock_type: return kSockTypeNames.names;
    case AbiKind::protocol: return kProtocolNames.names;
    case AbiKind::sockopt_level: return kLevelNames.names;
    case AbiKind::msg_flag: return kMsgFlagNames.names;
    }
    // Reached only for a kind without a case; the caller gets an empty span.
    return {};
}

const char *target_sockopt_name(int target_level, int target_name)
{
    for (const SockoptEntry &e : kSockopts)
        if (e.target_level == target_level && e.option.target == target_name)
            return e.option.name;
    return nullptr;
}

}  // namespace hostk
