// The socket layer's entries as kernel calls: each may be failed by an
// injected fault and is traced in the kernel's own terms, its structures
// decoded as strace decodes them. The arguments are read after the call
// (what a receive filled in is shown).
#pragma once

#include <cstddef>

#include "arch/mips/syscall.hpp"

struct msghdr;
struct socket;

namespace hostk::net {

// What a socket-layer call was given, for its trace line: which call, and
// the fields that call has.
struct SocketCall {
    KernelCall which;
    const socket *sock = nullptr;
    // sock_create: the socket made, or where it would have gone.
    int family = 0;
    int type = 0;
    int protocol = 0;
    socket *const *res = nullptr;
    // sockfd_lookup: the socket found, or nullptr and the error at err.
    int fd = 0;
    const int *err = nullptr;
    const socket *found = nullptr;
    // bind: the address; setsockopt and sock_setsockopt: the option.
    const void *address = nullptr;
    int level = 0;
    int name = 0;
    const char *value = nullptr;
    int length = 0;
    // sock_sendmsg and sock_recvmsg.
    const msghdr *msg = nullptr;
    std::size_t size = 0;
    int flags = 0;
};

// Writes the call's line with its result into the trace:
// "[kernel] sock->ops->bind(0x5581a2c0, {sa_family=AF_INET, sin_port=htons(5000),
// sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0". The line is built in the
// heap; without memory for it, the trace says a line was lost.
void trace_socket_call(const SocketCall &call, long result, bool injected);

// Runs a socket-layer entry as a kernel call: an injected fault fails it
// without running it, and the trace shows it with its result.
template <typename Run> long kernel_call(const SocketCall &call, Run run)
{
    int injected = kernel_call_fault(call.which);
    long result = injected ? -injected : run();
    if (tracing())
        trace_socket_call(call, result, injected != 0);
    return result;
}

}  // namespace hostk::net
