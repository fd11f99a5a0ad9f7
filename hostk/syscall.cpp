// The system-call entry from kernel code.
#include <array>

#include "syscall.hpp"

#include "abi.hpp"
#include "asm/hostk_syscall.h"

#include "linux/module.h"

namespace {

constexpr int kSyscalls = 512;

// Constant-initialised, so registrations from other files' static objects
// may run in any order.
constinit std::array<hostk::SyscallSpec, kSyscalls> table{};

}  // namespace

namespace hostk {

void register_syscall(const SyscallSpec &spec) { table[static_cast<std::size_t>(spec.number - target::kNR_Linux)] = spec; }

const SyscallSpec *find_syscall(long number)
{
    long index = number - target::kNR_Linux;
    if (index < 0 || index >= kSyscalls || !table[static_cast<std::size_t>(index)].handler)
        return nullptr;
    return &table[static_cast<std::size_t>(index)];
}

}  // namespace hostk

extern "C" long hostk_syscall(long number, long a0, long a1, long a2, long a3, long *error)
{
    const hostk::SyscallSpec *spec = hostk::find_syscall(number);
    long result = spec ? spec->handler(a0, a1, a2, a3) : -target::kENOSYS;
    // Negative results from -4095 to -1 are errors, as the target kernel
    // reports them: a positive error number and the error flag.
    if (result < 0 && result >= -4095) {
        *error = 1;
        return -result;
    }
    *error = 0;
    return result;
}

EXPORT_SYMBOL(hostk_syscall);
