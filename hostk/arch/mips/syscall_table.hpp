// The system-call table: one row for each call that hostk carries, from
// asm/unistd_table.h, with its number, name, handler and the trace's form of
// its arguments; and the row of a number, found by index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "arch/mips/abi.hpp"
#include "arch/mips/syscalls.hpp"

namespace hostk {

// How the trace shows an argument. Some are shown only when the call reads
// them: open's mode with O_CREAT, mknod's device for devices, fcntl's
// argument for the commands that take one.
enum class Arg {
    none,
    number,
    fd,
    path,
    in_buffer,   // what the call reads: count octets
    out_buffer,  // what the call filled: as many octets as it returns
    count,
    open_flags,
    create_mode,
    file_mode,
    device,
    access_mode,
    fcntl_cmd,
    fcntl_arg,
    policy,
    sched_param,
    family,
    sock_type,
    protocol,
};

using SyscallHandler = long (*)(long a0, long a1, long a2, long a3);

struct SyscallSpec {
    int number;  // MIPS o32 number
    const char *name;
    SyscallHandler handler;
    Arg args[3];
    bool returns;  // false: the call ends the calling thread
};

namespace syscall_rows {

using enum Arg;
constexpr bool returns = true;
constexpr bool ends_thread = false;

#define __HOSTK_ARGS(...) __VA_ARGS__
inline constexpr SyscallSpec kRows[] = {
#define __HOSTK_SYSCALL(name, index, args, returns) \
    {target::kNR_Linux + index, #name, sys_##name, {__HOSTK_ARGS args}, returns},
#include "asm/unistd_table.h"
#undef __HOSTK_SYSCALL
};
#undef __HOSTK_ARGS

}  // namespace syscall_rows

inline constexpr std::span<const SyscallSpec> kSyscallTable{syscall_rows::kRows};

// Numbers from 4000 to 4000 + kSyscallIndices - 1.
inline constexpr int kSyscallIndices = 512;

// Whether every number lies in range and none is given twice.
consteval bool syscall_numbers_sound()
{
    std::array<bool, kSyscallIndices> seen{};
    for (const SyscallSpec &spec : syscall_rows::kRows) {
        int index = spec.number - target::kNR_Linux;
        if (index < 0 || index >= kSyscallIndices || seen[static_cast<std::size_t>(index)])
            return false;
        seen[static_cast<std::size_t>(index)] = true;
    }
    return true;
}
static_assert(syscall_numbers_sound(), "a system call out of range or given twice");

// Each index's row in the table, or -1.
inline constexpr auto kSyscallRowOf = [] {
    std::array<std::int16_t, kSyscallIndices> rows{};
    rows.fill(-1);
    for (std::size_t row = 0; row < std::size(syscall_rows::kRows); ++row)
        rows[static_cast<std::size_t>(syscall_rows::kRows[row].number - target::kNR_Linux)] =
            static_cast<std::int16_t>(row);
    return rows;
}();

// The row of a call number, or nullptr.
constexpr const SyscallSpec *find_syscall(long number)
{
    long index = number - target::kNR_Linux;
    if (index < 0 || index >= kSyscallIndices || kSyscallRowOf[static_cast<std::size_t>(index)] < 0)
        return nullptr;
    return &syscall_rows::kRows[kSyscallRowOf[static_cast<std::size_t>(index)]];
}

}  // namespace hostk
