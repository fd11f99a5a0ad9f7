// How the socket layer's calls look in the trace: each call in the kernel's
// own terms, its structures decoded as strace decodes them. The arguments
// are read after the call (what a receive filled in is shown); the result
// is added by the caller.
#pragma once

#include <cstddef>
#include <string>

struct msghdr;
struct socket;

namespace hostk::net {

// "sock_create(AF_INET, SOCK_DGRAM, IPPROTO_UDP, [0x5581a2c0])": the
// socket made, or where it would have gone after a failure.
std::string format_sock_create(int family, int type, int protocol, socket *const *res, long result);
// "sockfd_lookup(3, 0x7ffc5d2c) = 0x5581a2c0", "sockfd_lookup(9, [-EBADF])
// = NULL": the whole line, as the result is a pointer.
std::string format_sockfd_lookup(int fd, const int *err, const socket *found, bool injected);
// "sock->ops->bind(0x5581a2c0, {sa_family=AF_INET, sin_port=htons(5000),
// sin_addr=inet_addr(\"127.0.0.1\")}, 16)"
std::string format_bind(const socket *sock, const void *address, int length);
// call is the name the caller uses: "sock_setsockopt" or
// "sock->ops->setsockopt". "(0x5581a2c0, SOL_SOCKET, SO_REUSEADDR, [1], 4)"
std::string format_setsockopt(const char *call, const socket *sock, int level, int name, const char *value,
                              int length);
std::string format_sendmsg(const socket *sock, const msghdr *msg, std::size_t len);
// The message as the receive left it: the data it stored and the sender;
// after a failure its address only.
std::string format_recvmsg(const socket *sock, const msghdr *msg, std::size_t size, int flags, long result);

}  // namespace hostk::net
