// The socket layer's lines in the trace. Caller memory (addresses, option
// values, data) is read as the calling task may pass it and never faults;
// the message header and its piece array are kernel memory that the call
// itself reads as they stand.
#include "net/socket_trace.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "net/host_socket.hpp"
#include "arch/mips/syscall.hpp"
#include "kernel/task.hpp"

#include "arch/mips/abi.hpp"
#include "linux/in.h"
#include "linux/in6.h"
#include "linux/net.h"
#include "linux/socket.h"

namespace {

using hostk::trace_pointer;

// The target's limit on the pieces of one message: a header with more is
// refused unread.
constexpr std::size_t kMaxPieces = 1024;

// Copies length octets of caller memory; false where the caller could not
// pass them.
bool read_caller(const void *address, void *out, std::size_t length)
{
    return hostk::access_ok(address, length) && hostk::read_memory(address, out, length);
}

// A value in network order, as it lies in memory.
template <typename Word> unsigned long network_value(Word word)
{
    std::uint8_t octets[sizeof word];
    std::memcpy(octets, &word, sizeof word);
    unsigned long value = 0;
    for (std::uint8_t octet : octets)
        value = value << 8 | octet;
    return value;
}

std::string network_port(__be16 port)
{
    return "htons(" + std::to_string(network_value(port)) + ")";
}

std::string inet4(const sockaddr_in &sin)
{
    auto *octets = reinterpret_cast<const std::uint8_t *>(&sin.sin_addr);
    std::string text = hostk::net::address_text(target::kAF_INET, octets);
    return "{sa_family=AF_INET, sin_port=" + network_port(sin.sin_port) + ", sin_addr=inet_addr(\"" + text + "\")}";
}

std::string inet6(const sockaddr_in6 &sin6, bool with_scope)
{
    std::string text = hostk::net::address_text(target::kAF_INET6, sin6.sin6_addr.s6_addr);
    std::string shown = "{sa_family=AF_INET6, sin6_port=" + network_port(sin6.sin6_port) + ", sin6_flowinfo=htonl(" +
                        std::to_string(network_value(sin6.sin6_flowinfo)) + "), inet_pton(AF_INET6, \"" + text +
                        "\", &sin6_addr)";
    if (with_scope)
        shown += ", sin6_scope_id=" + std::to_string(sin6.sin6_scope_id);
    return shown + "}";
}

// A socket address of length octets in the form its family field names;
// the family alone for another or a short one, the address where the
// caller could not pass it.
std::string socket_address(const void *address, int length)
{
    if (!address)
        return "NULL";
    sockaddr_in6 storage{};
    std::size_t size = std::min(sizeof storage, static_cast<std::size_t>(std::max(length, 0)));
    if (size < sizeof(sa_family_t) || !read_caller(address, &storage, size))
        return trace_pointer(address);
    if (storage.sin6_family == target::kAF_INET && size >= sizeof(sockaddr_in)) {
        sockaddr_in sin;
        std::memcpy(&sin, &storage, sizeof sin);
        return inet4(sin);
    }
    if (storage.sin6_family == target::kAF_INET6 && size >= offsetof(sockaddr_in6, sin6_scope_id))
        return inet6(storage, size >= sizeof storage);
    return "{sa_family=" + hostk::trace_value(hostk::AbiKind::af, storage.sin6_family) + "}";
}

// "[{iov_base=\"abc\", iov_len=3}]": the data of each piece as far as
// carried octets go, strace's element limit on the pieces shown.
std::string pieces(const iovec *iov, std::size_t count, std::size_t carried)
{
    if (count > kMaxPieces)
        return trace_pointer(iov);
    std::size_t shown = std::min(count, hostk::trace_string_limit());
    std::string text = "[";
    for (std::size_t i = 0; i < shown; ++i) {
        std::size_t data = std::min(iov[i].iov_len, carried);
        carried -= data;
        text += std::string(i ? ", " : "") + "{iov_base=" + hostk::trace_buffer(iov[i].iov_base, data) +
                ", iov_len=" + std::to_string(iov[i].iov_len) + "}";
    }
    return text + (shown < count ? ", ...]" : "]");
}

std::string message(const msghdr *msg, std::size_t carried)
{
    std::string text = "{msg_name=" + socket_address(msg->msg_name, msg->msg_namelen) +
                       ", msg_namelen=" + std::to_string(msg->msg_namelen) +
                       ", msg_iov=" + pieces(msg->msg_iov, msg->msg_iovlen, carried) +
                       ", msg_iovlen=" + std::to_string(msg->msg_iovlen);
    if (msg->msg_controllen)
        text += ", msg_control=" + trace_pointer(msg->msg_control);
    return text + ", msg_controllen=" + std::to_string(msg->msg_controllen) +
           ", msg_flags=" + hostk::trace_flags(hostk::AbiKind::msg_flag, msg->msg_flags) + "}";
}

std::string option_name(int level, int name)
{
    const char *known = hostk::target_sockopt_name(level, name);
    return known ? known : std::to_string(name);
}

std::string int_option(const char *value, int length)
{
    int option;
    if (length < static_cast<int>(sizeof option) || !read_caller(value, &option, sizeof option))
        return trace_pointer(value);
    return "[" + std::to_string(option) + "]";
}

std::string error_code(int error)
{
    const char *name = hostk::target_errno_name(-error);
    return name ? std::string("-") + name : std::to_string(error);
}

// "sock_create(AF_INET, SOCK_DGRAM, IPPROTO_UDP, [0x5581a2c0])": the
// socket made, or where it would have gone after a failure.
std::string format_sock_create(int family, int type, int protocol, socket *const *res, long result)
{
    return "sock_create(" + hostk::trace_value(hostk::AbiKind::af, family) + ", " +
           hostk::trace_value(hostk::AbiKind::sock_type, type) + ", " +
           hostk::trace_value(hostk::AbiKind::protocol, protocol) + ", " +
           (result == 0 ? "[" + trace_pointer(*res) + "]" : trace_pointer(res)) + ")";
}

// "sockfd_lookup(3, 0x7ffc5d2c) = 0x5581a2c0", "sockfd_lookup(9, [-EBADF])
// = NULL": the whole line, as the result is a pointer.
std::string format_sockfd_lookup(int fd, const int *err, const socket *found, bool injected)
{
    std::string text = "sockfd_lookup(" + std::to_string(fd) + ", " +
                       (found ? trace_pointer(err) : "[" + error_code(*err) + "]") + ") = " + trace_pointer(found);
    return injected ? text + " (INJECTED)" : text;
}

std::string format_bind(const socket *sock, const void *address, int length)
{
    return "sock->ops->bind(" + trace_pointer(sock) + ", " + socket_address(address, length) + ", " +
           std::to_string(length) + ")";
}

// call is the name the caller uses: "sock_setsockopt" or
// "sock->ops->setsockopt".
std::string format_setsockopt(const char *call, const socket *sock, int level, int name, const char *value, int length)
{
    return std::string(call) + "(" + trace_pointer(sock) + ", " +
           hostk::trace_value(hostk::AbiKind::sockopt_level, level) + ", " + option_name(level, name) + ", " +
           int_option(value, length) + ", " + std::to_string(length) + ")";
}

std::string format_sendmsg(const socket *sock, const msghdr *msg, std::size_t len)
{
    return "sock_sendmsg(" + trace_pointer(sock) + ", " + message(msg, len) + ", " + std::to_string(len) + ")";
}

// The message as the receive left it: the data it stored and the sender;
// after a failure its address only.
std::string format_recvmsg(const socket *sock, const msghdr *msg, std::size_t size, int flags, long result)
{
    std::string header = result < 0 ? trace_pointer(msg) : message(msg, static_cast<std::size_t>(result));
    return "sock_recvmsg(" + trace_pointer(sock) + ", " + header + ", " + std::to_string(size) + ", " +
           hostk::trace_flags(hostk::AbiKind::msg_flag, static_cast<unsigned>(flags)) + ")";
}

// The line of a call without the mark, with its result.
std::string format_socket_call(const hostk::net::SocketCall &c, long result, bool injected)
{
    using hostk::KernelCall;
    std::string call;
    switch (c.which) {
    case KernelCall::sock_create:
        call = format_sock_create(c.family, c.type, c.protocol, c.res, result);
        break;
    case KernelCall::sockfd_lookup:
        return format_sockfd_lookup(c.fd, c.err, c.found, injected);
    case KernelCall::bind:
        call = format_bind(c.sock, c.address, c.length);
        break;
    case KernelCall::setsockopt:
        call = format_setsockopt("sock->ops->setsockopt", c.sock, c.level, c.name, c.value, c.length);
        break;
    case KernelCall::sock_setsockopt:
        call = format_setsockopt("sock_setsockopt", c.sock, c.level, c.name, c.value, c.length);
        break;
    case KernelCall::sock_sendmsg:
        call = format_sendmsg(c.sock, c.msg, c.size);
        break;
    case KernelCall::sock_recvmsg:
        call = format_recvmsg(c.sock, c.msg, c.size, c.flags, result);
        break;
    }
    return call + hostk::format_kernel_result(result, injected);
}

}  // namespace

namespace hostk::net {

void trace_socket_call(const SocketCall &call, long result, bool injected)
{
    try {
        trace_kernel_call(format_socket_call(call, result, injected).c_str());
    } catch (const std::bad_alloc &) {
        trace_kernel_call("a trace line lost: no memory");
    }
}

}  // namespace hostk::net
