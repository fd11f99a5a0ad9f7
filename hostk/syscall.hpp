// The system-call table. Each subsystem registers the calls it carries.
#pragma once

namespace hostk {

// A call's handler: the result, or a negative target error number.
using SyscallHandler = long (*)(long a0, long a1, long a2, long a3);

struct SyscallSpec {
    int number = 0;  // MIPS o32 number
    const char *name = nullptr;
    SyscallHandler handler = nullptr;
};

void register_syscall(const SyscallSpec &spec);
const SyscallSpec *find_syscall(long number);

// Registers a call from a static object of the file that carries it.
struct SyscallRegistration {
    SyscallRegistration(int number, const char *name, SyscallHandler handler)
    {
        register_syscall({number, name, handler});
    }
};

}  // namespace hostk
