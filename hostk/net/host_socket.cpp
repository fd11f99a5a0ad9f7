// The host half of the socket layer: host sockets, and the translation of
// the target's socket constants and addresses to the host's and back. This is
// the one file that sees both.
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "net/host_socket.hpp"

#include "arch/mips/abi.hpp"

namespace {

using hostk::net::Buffer;
using hostk::net::Endpoint;

// Pieces are handed to the host as they are.
static_assert(sizeof(Buffer) == sizeof(iovec) && offsetof(Buffer, base) == offsetof(iovec, iov_base) &&
              offsetof(Buffer, length) == offsetof(iovec, iov_len));

// Translation of the socket constants comes from the one table in abi.cpp;
// the socket layer knows IPv4 and IPv6, datagrams and streams only.
constexpr int kUnknown = -1;

int host_family(int family)
{
    return family == target::kAF_INET || family == target::kAF_INET6 ? hostk::host_af(family) : kUnknown;
}

int host_type(int type)
{
    return type == target::kSOCK_DGRAM || type == target::kSOCK_STREAM ? hostk::host_socktype(type) : kUnknown;
}

// The host's address built field by field: the target's layout is never
// copied, only its values.
socklen_t host_address(const Endpoint &endpoint, sockaddr_storage *out)
{
    std::memset(out, 0, sizeof *out);
    if (endpoint.family == target::kAF_INET6) {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = endpoint.port;
        sin6->sin6_flowinfo = endpoint.flowinfo;
        std::memcpy(&sin6->sin6_addr, endpoint.address, sizeof sin6->sin6_addr);
        sin6->sin6_scope_id = endpoint.scope_id;
        return sizeof *sin6;
    }
    auto *sin = reinterpret_cast<sockaddr_in *>(out);
    sin->sin_family = AF_INET;
    sin->sin_port = endpoint.port;
    std::memcpy(&sin->sin_addr, endpoint.address, sizeof sin->sin_addr);
    return sizeof *sin;
}

bool endpoint_from_host(const sockaddr_storage &address, socklen_t length, Endpoint *out)
{
    *out = Endpoint{};
    out->family = hostk::target_af(address.ss_family);
    if (address.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto *sin = reinterpret_cast<const sockaddr_in *>(&address);
        out->port = sin->sin_port;
        std::memcpy(out->address, &sin->sin_addr, sizeof sin->sin_addr);
        return true;
    }
    if (address.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        out->port = sin6->sin6_port;
        out->flowinfo = sin6->sin6_flowinfo;
        std::memcpy(out->address, &sin6->sin6_addr, sizeof sin6->sin6_addr);
        out->scope_id = sin6->sin6_scope_id;
        return true;
    }
    return false;
}

}  // namespace

namespace hostk::net {

int host_socket(int family, int type, int protocol)
{
    int h_family = host_family(family);
    if (h_family == kUnknown)
        return -target::kEAFNOSUPPORT;
    int h_type = host_type(type);
    if (h_type == kUnknown)
        return -target::kESOCKTNOSUPPORT;
    int h_protocol = protocol == 0 ? 0 : hostk::host_protocol(protocol);
    if (h_protocol == kUnknown)
        return -target::kEPROTONOSUPPORT;
    int fd = ::socket(h_family, h_type | SOCK_NONBLOCK | SOCK_CLOEXEC, h_protocol);
    return fd >= 0 ? fd : static_cast<int>(hostk::host_error());
}

int host_bind(int host_fd, const Endpoint &local)
{
    sockaddr_storage address;
    socklen_t length = host_address(local, &address);
    if (::bind(host_fd, reinterpret_cast<sockaddr *>(&address), length) < 0)
        return static_cast<int>(hostk::host_error());
    return 0;
}

int host_setsockopt(int host_fd, int level, int name, int value)
{
    int host_level = hostk::host_sockopt_level(level);
    int host_name = hostk::host_sockopt_name(level, name);
    if (host_level == kUnknown || host_name == kUnknown)
        return -target::kENOPROTOOPT;
    if (::setsockopt(host_fd, host_level, host_name, &value, sizeof value) < 0)
        return static_cast<int>(hostk::host_error());
    return 0;
}

// One piece, the common message, goes by sendto and recvfrom: the host's
// sendmsg and recvmsg copy in a header and a piece array besides, some
// 400 to 700 ns of a loopback datagram's send and receive.
long host_send(int host_fd, const Buffer *parts, std::size_t count, const Endpoint *to)
{
    sockaddr_storage address;
    socklen_t length = to ? host_address(*to, &address) : 0;
    sockaddr *name = to ? reinterpret_cast<sockaddr *>(&address) : nullptr;
    ssize_t sent;
    if (count == 1) {
        sent = ::sendto(host_fd, parts[0].base, parts[0].length, MSG_NOSIGNAL, name, length);
    } else {
        msghdr message{};
        message.msg_name = name;
        message.msg_namelen = length;
        message.msg_iov = reinterpret_cast<iovec *>(const_cast<Buffer *>(parts));
        message.msg_iovlen = count;
        sent = ::sendmsg(host_fd, &message, MSG_NOSIGNAL);
    }
    return sent >= 0 ? static_cast<long>(sent) : hostk::host_error();
}

// A datagram cut to one piece is told by MSG_TRUNC, with which the host's
// recvfrom returns the datagram's whole length. A stream socket is never
// given it: there it would throw the data away.
Received host_receive(int host_fd, bool datagram, const Buffer *parts, std::size_t count, Endpoint *from)
{
    Received received;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ssize_t got;
    bool truncated = false;
    if (count == 1) {
        got = ::recvfrom(host_fd, parts[0].base, parts[0].length, datagram ? MSG_TRUNC : 0,
                         reinterpret_cast<sockaddr *>(&address), &length);
        if (got > 0 && static_cast<std::size_t>(got) > parts[0].length) {
            truncated = true;
            got = static_cast<ssize_t>(parts[0].length);
        }
    } else {
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = length;
        message.msg_iov = reinterpret_cast<iovec *>(const_cast<Buffer *>(parts));
        message.msg_iovlen = count;
        got = ::recvmsg(host_fd, &message, 0);
        length = message.msg_namelen;
        truncated = (message.msg_flags & MSG_TRUNC) != 0;
    }
    if (got < 0) {
        received.result = hostk::host_error();
        return received;
    }
    received.result = static_cast<long>(got);
    received.truncated = truncated;
    // A stream socket reports no sender: the length comes back 0.
    received.from_reported = length > 0 && from && endpoint_from_host(address, length, from);
    return received;
}

int host_local_port(int host_fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    Endpoint local;
    if (::getsockname(host_fd, reinterpret_cast<sockaddr *>(&address), &length) < 0 ||
        !endpoint_from_host(address, length, &local))
        return -1;
    return ntohs(local.port);
}

std::string address_text(int family, const std::uint8_t *address)
{
    char text[INET6_ADDRSTRLEN];
    inet_ntop(family == target::kAF_INET6 ? AF_INET6 : AF_INET, address, text, sizeof text);
    return text;
}

}  // namespace hostk::net
