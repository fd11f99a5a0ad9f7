// The system-call table. Each subsystem registers the calls it carries.
#pragma once

#include <string>

namespace hostk {

// A call's handler: the result, or a negative target error number.
using SyscallHandler = long (*)(long a0, long a1, long a2, long a3);

struct SyscallSpec {
    int number = 0;  // MIPS o32 number
    const char *name = nullptr;
    SyscallHandler handler = nullptr;
};

// Registers a call; a second registration of one number is a build fault
// and ends the process at start-up.
void register_syscall(const SyscallSpec &spec);
const SyscallSpec *find_syscall(long number);

// Registers a call from a static object of the file that carries it.
struct SyscallRegistration {
    SyscallRegistration(int number, const char *name, SyscallHandler handler)
    {
        register_syscall({number, name, handler});
    }
};

// ----- tracing (syscall_trace.cpp) --------------------------------------------
// The call as strace shows it, "open(\"/x\", O_RDWR)", with its arguments
// read as the calling task may read them.
std::string format_call(long number, const long args[3]);
// " = 3", " = -1 ENOENT (No such file or directory)", " = ?" for a call
// that does not return.
std::string format_result(long number, const long args[3], long result, bool injected);
// Whether the call ends the calling thread instead of returning.
bool call_returns(long number);

}  // namespace hostk
