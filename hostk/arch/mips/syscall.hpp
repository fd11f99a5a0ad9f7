// The system-call trace, and the names by which the socket layer's kernel
// calls are traced and failed beside the system calls (net/socket_trace.hpp
// runs them). The table of the calls is syscall_table.hpp.
#pragma once

#include <cstddef>
#include <string>

#include "arch/mips/abi.hpp"

namespace hostk {

// ----- tracing (syscall_trace.cpp) --------------------------------------------
// The call as strace shows it, "open(\"/x\", O_RDWR)", with its arguments
// read as the calling task may read them; result tells what a read filled.
std::string format_call(long number, const long args[3], long result);
// " = 3", " = -1 ENOENT (No such file or directory)", " = ?" for a call
// that does not return.
std::string format_result(long number, const long args[3], long result, bool injected);
// Whether the call ends the calling thread instead of returning.
bool call_returns(long number);
// The names of the calls the kernel carries: "exit, read, ...".
std::string syscall_name_list();

// The pieces of a line that the socket layer's trace (net/socket_trace.cpp)
// shares.
// length octets at address in quotes, escaped as strace escapes them and cut
// at the trace's string limit with "..." after; the address where the
// calling task could not pass them.
std::string trace_buffer(const void *address, std::size_t length);
// "0x7f3a0010", or "NULL".
std::string trace_pointer(const void *address);
// The name of a value of a kind ("AF_INET"), or the number.
std::string trace_value(AbiKind kind, long value);
// The single-bit names of a set, then what is left in hex: "MSG_PEEK|0x8";
// "0" for none.
std::string trace_flags(AbiKind kind, unsigned long bits);
// A kernel function's result: " = 0", " = 5", " = -EBADF (Bad file
// descriptor)", and " (INJECTED)" after an injected failure.
std::string format_kernel_result(long result, bool injected);
// Copies size octets at address into out where the host has them mapped;
// false, never a fault, where it does not.
bool read_memory(const void *address, void *out, std::size_t size);

// ----- kernel calls (syscall.cpp) -----------------------------------------------
// The socket layer's entries that kernel code calls directly, traced and
// failed by name beside the system calls. bind and setsockopt are the
// protocol's operations (sock->ops->bind, sock->ops->setsockopt).
enum class KernelCall {
    sock_create,
    sockfd_lookup,
    bind,
    setsockopt,
    sock_setsockopt,
    sock_sendmsg,
    sock_recvmsg,
};

bool tracing();
// The octets of a buffer that a trace line shows (--strace-size).
std::size_t trace_string_limit();
// The error the call is to fail with now, by an injected fault, or 0.
int kernel_call_fault(KernelCall call);
// Writes one kernel call's line, marked as a kernel call: "[kernel] "
// before it.
void trace_kernel_call(const char *line);

}  // namespace hostk
