// The hosted kernel's socket layer: sockets of the target's socket layer
// (socket.cpp) over host sockets (host_socket.cpp). The two halves meet here
// in plain types, so that neither sees the other's structures: the kernel
// half knows the target's struct sockaddr_in and struct msghdr, the host half
// the host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostk::net {

// A socket address taken apart. Port and address are in network order, as
// they lie in memory in either form; family is the target's number.
struct Endpoint {
    int family = 0;
    std::uint16_t port = 0;
    std::uint8_t address[16] = {};  // IPv4: the first four octets
    std::uint32_t flowinfo = 0;
    std::uint32_t scope_id = 0;
};

struct Buffer {
    void *base;
    std::size_t length;
};

// What one host receive brought.
struct Received {
    long result = 0;  // octets stored, or a negative target error number
    bool from_reported = false;
    bool truncated = false;
};

// Every call below is made once, without waiting: a host descriptor of the
// socket layer is always non-blocking, and -EAGAIN tells the caller to wait.
// Target values in, target values and negative target error numbers out.

// A non-blocking, close-on-exec host socket: its descriptor, or -EAFNOSUPPORT,
// -ESOCKTNOSUPPORT, -EPROTONOSUPPORT for a value the host does not know.
int host_socket(int family, int type, int protocol);
int host_bind(int host_fd, const Endpoint &local);
// An int option: -ENOPROTOOPT for a level and name the layer does not know.
int host_setsockopt(int host_fd, int level, int name, int value);
long host_send(int host_fd, const Buffer *parts, std::size_t count, const Endpoint *to);
// datagram: the host socket is a datagram socket (a datagram cut to the
// pieces is reported as truncated; a stream is never cut).
Received host_receive(int host_fd, bool datagram, const Buffer *parts, std::size_t count, Endpoint *from);

// The host descriptor behind descriptor fd of the current task's file table,
// or -1 when fd is not an open socket (for tests and benchmarks, which
// inspect the host socket directly).
int socket_host_fd(int fd);
// The port a host socket is bound to, in host order, or -1.
int host_local_port(int host_fd);

// An IPv4 (4 octets) or IPv6 (16 octets) address as inet_ntop writes it:
// "127.0.0.1", "::1". family is the target's number.
std::string address_text(int family, const std::uint8_t *address);

}  // namespace hostk::net
