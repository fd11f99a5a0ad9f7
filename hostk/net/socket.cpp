// The kernel half of the socket layer: sockets behind files, the socket
// call, descriptor lookup, the protocol operations, and sending and
// receiving messages, over the host sockets of host_socket.cpp.
//
// Blocking works as on the target: every host descriptor is non-blocking;
// a call that would block waits on the host descriptor and the task's own
// waker together (wait_host_fd) and tries again, so that a signal ends the
// wait at once. Without a socket timeout (this layer has none), the target's
// socket waits end with -ERESTARTSYS, which a kernel caller sees as it is.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "fs/file_table.hpp"
#include "lib/host_format.hpp"
#include "hostk.hpp"
#include "arch/mips/syscalls.hpp"
#include "kernel/task.hpp"
#include "net/host_socket.hpp"
#include "net/socket_trace.hpp"

#include "arch/mips/abi.hpp"
#include "linux/in.h"
#include "linux/in6.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/net.h"
#include "linux/sched.h"
#include "net/sock.h"

namespace {

using hostk::KernelCall;
using hostk::net::Buffer;
using hostk::net::Endpoint;
using hostk::net::kernel_call;
using hostk::net::SocketCall;
using hostk::net::trace_socket_call;

// Carries kernel-side socket calls down to one host descriptor per socket and turns the answers
// back into target structures and negative error numbers. A socket and its file point at each
// other: the file holds the host descriptor and the reference count, the socket the type and the
// family's operations, and releasing the file deletes the socket. The bind, option and message
// entries wrap an inner function in kernel_call, which can fail the call without running it and
// traces it afterwards. The inner functions check and unpack caller memory first, so a bad
// argument is refused before the host is asked. File reads and writes skip the message header and
// join the same path at the transfer loop.
int inet_bind(socket *sock, sockaddr *address, int length);
int inet_setsockopt(socket *sock, int level, int name, char *value, int length);

// Both families share the same functions and differ only in the number stored here. family() reads
// that number back, and it decides which address form is decoded, reported and sized.
const proto_ops inet_ops = {target::kAF_INET, inet_bind, inet_setsockopt};
const proto_ops inet6_ops = {target::kAF_INET6, inet_bind, inet_setsockopt};

long socket_read(file *f, void *buf, std::size_t len);
long socket_write(file *f, const void *buf, std::size_t len);
// Runs as the file's release operation, so the socket lives exactly as long as its file. Code that
// holds a reference must drop it with fput and not delete the socket itself.
void socket_release(file *f) { delete static_cast<socket *>(f->private_data); }

// The address of this table is also the mark of a socket: lookup_socket compares against it before
// it trusts private_data, so every socket file has to be created with this very object.
const file_ops socket_file_ops = {socket_read, socket_write, socket_release};

// Needs sock->file to be set, which in create_socket is so only after file_create has succeeded.
int host_fd(const socket *sock) { return sock->file->hostk->host_fd; }
int family(const socket *sock) { return sock->ops->family; }

static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28, "the target's address forms");

// The size of the address form that a socket of this family reports.
std::size_t address_form_size(int family)
{
    return family == target::kAF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Takes a kernel socket address apart in the socket's own family form.
int decode_address(const socket *sock, const void *address, int length, Endpoint *out)
{
    // Must come before the conversion to size_t, where a negative length would turn into a huge
    // one.
    if (length < 0)
        return -target::kEINVAL;
    // The whole length the caller claims is checked, even where it is longer than the form and the
    // copy below takes only the form's size.
    if (!hostk::access_ok(address, static_cast<std::size_t>(length)))
        return -target::kEFAULT;
    *out = Endpoint{};
    out->family = family(sock);
    if (out->family == target::kAF_INET) {
        sockaddr_in sin;
        if (static_cast<std::size_t>(length) < sizeof sin)
            return -target::kEINVAL;
        std::memcpy(&sin, address, sizeof sin);
        if (sin.sin_family != target::kAF_INET)
            return -target::kEAFNOSUPPORT;
        out->port = sin.sin_port;
        std::memcpy(out->address, &sin.sin_addr, sizeof sin.sin_addr);
        return 0;
    }
    // The RFC 2133 form without the scope is accepted, as on the target.
    constexpr std::size_t kShortForm = offsetof(sockaddr_in6, sin6_scope_id);
    // Zeroed first because a short address fills only part of it: with a length of 24 the copy
    // ends just before sin6_scope_id, and the scope stays 0.
    sockaddr_in6 sin6{};
    if (static_cast<std::size_t>(length) < kShortForm)
        return -target::kEINVAL;
    // The length may also be larger than the form: for 128 octets only the first 28 are copied, so
    // sin6 is never overrun.
    std::memcpy(&sin6, address, std::min(sizeof sin6, static_cast<std::size_t>(length)));
    if (sin6.sin6_family != target::kAF_INET6)
        return -target::kEAFNOSUPPORT;
    out->port = sin6.sin6_port;
    out->flowinfo = sin6.sin6_flowinfo;
    std::memcpy(out->address, &sin6.sin6_addr, sizeof sin6.sin6_addr);
    out->scope_id = sin6.sin6_scope_id;
    return 0;
}

// Writes a sender in the socket's own family form, as the target's datagram
// protocols do, whatever room the caller said it has.
void encode_address(const socket *sock, const Endpoint &from, void *address)
{
    if (family(sock) == target::kAF_INET6) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = static_cast<sa_family_t>(target::kAF_INET6);
        sin6.sin6_port = from.port;
        sin6.sin6_flowinfo = from.flowinfo;
        std::memcpy(&sin6.sin6_addr, from.address, sizeof sin6.sin6_addr);
        sin6.sin6_scope_id = from.scope_id;
        std::memcpy(address, &sin6, sizeof sin6);
        return;
    }
    // The zeroed structure also clears the padding at its end, so no stale stack octets reach the
    // caller. Only the first four of the sixteen address octets are used.
    sockaddr_in sin{};
    sin.sin_family = static_cast<sa_family_t>(target::kAF_INET);
    sin.sin_port = from.port;
    std::memcpy(&sin.sin_addr, from.address, sizeof sin.sin_addr);
    std::memcpy(address, &sin, sizeof sin);
}

// The data pieces of a message, cut to len octets in all and checked
// against the address limit.
struct Pieces {
    // Messages of up to this many pieces need no heap memory; gather allocates an array only for
    // longer ones.
    static constexpr std::size_t kOnStack = 8;
    Buffer on_stack[kOnStack];
    Buffer *parts = on_stack;
    std::size_t count = 0;

    Pieces() = default;
    // parts normally points into the object itself, so a copy would point into the other object's
    // array, and with a heap array both destructors would free it.
    Pieces(const Pieces &) = delete;
    Pieces &operator=(const Pieces &) = delete;
    ~Pieces()
    {
        if (parts != on_stack)
            delete[] parts;
    }
};

// The target's limit on the pieces of one message.
constexpr std::size_t kMaxPieces = 1024;

// Fills pieces from the message's array and returns 0 or a negative error. With pieces of 100, 200
// and 50 octets and len 150, it stores lengths 100 and 50 and never looks at the third. The
// address check covers the cut length, so memory past len may be out of bounds without failing the
// call.
int gather(const msghdr *msg, std::size_t len, Pieces *pieces)
{
    if (msg->msg_iovlen > kMaxPieces)
        return -target::kEMSGSIZE;
    if (msg->msg_iovlen > Pieces::kOnStack) {
        pieces->parts = new (std::nothrow) Buffer[msg->msg_iovlen];
        if (!pieces->parts) {
            // Puts back the rule that parts always points at a usable array, also after a failure.
            pieces->parts = pieces->on_stack;
            return -target::kENOMEM;
        }
    }
    // An empty message still goes as one empty piece: a host that is given
    // no pieces (qemu's user mode) sends no datagram at all.
    std::size_t left = len;
    // The i == 0 case lets the first piece through when len is 0, with length 0. A message whose
    // own piece count is 0 still yields no pieces.
    for (std::size_t i = 0; i < msg->msg_iovlen && (left > 0 || i == 0); ++i) {
        std::size_t length = std::min(msg->msg_iov[i].iov_len, left);
        if (!hostk::access_ok(msg->msg_iov[i].iov_base, length))
            return -target::kEFAULT;
        pieces->parts[pieces->count++] = {msg->msg_iov[i].iov_base, length};
        left -= length;
    }
    return 0;
}

// Repeats a host transfer until it no longer would block, waiting in
// between, or until a signal ends the wait.
template <typename Transfer> long transfer(const socket *sock, short events, bool nonblocking, Transfer once)
{
    for (;;) {
        long result = once();
        // Any result but -EAGAIN ends the loop, also one with fewer octets than asked for: the
        // rest of a partial transfer is left to the caller.
        if (result != -target::kEAGAIN || nonblocking)
            return result;
        // A wait that ends well only means that another try is worthwhile; the loop goes round and
        // may find that it would block again.
        if (hostk::wait_host_fd(host_fd(sock), events) < 0)
            return -target::kERESTARTSYS;
    }
}

long send_pieces(socket *sock, const Pieces &pieces, const Endpoint *to, bool nonblocking)
{
    return transfer(sock, POLLOUT, nonblocking,
                    [&] { return hostk::net::host_send(host_fd(sock), pieces.parts, pieces.count, to); });
}

// The two flags are written on every try, so after the loop they belong to the last one. They mean
// something only when the result is not negative.
long receive_pieces(socket *sock, const Pieces &pieces, bool nonblocking, Endpoint *from, bool *from_reported,
                    bool *truncated)
{
    return transfer(sock, POLLIN, nonblocking, [&] {
        bool datagram = sock->type == target::kSOCK_DGRAM;
        hostk::net::Received received =
            hostk::net::host_receive(host_fd(sock), datagram, pieces.parts, pieces.count, from);
        *from_reported = received.from_reported;
        *truncated = received.truncated;
        return received.result;
    });
}

int bind_address(socket *sock, const sockaddr *address, int length)
{
    might_sleep();
    Endpoint local;
    int decoded = decode_address(sock, address, length, &local);
    if (decoded < 0)
        return decoded;
    return hostk::net::host_bind(host_fd(sock), local);
}

int inet_bind(socket *sock, sockaddr *address, int length)
{
    SocketCall call{.which = KernelCall::bind, .sock = sock, .address = address, .length = length};
    return static_cast<int>(kernel_call(call, [&] { return bind_address(sock, address, length); }));
}

int read_int_option(const char *value, int length, int *out)
{
    // sizeof is cast to int to keep the comparison signed; otherwise a length of -1 would count as
    // huge and pass. Length 3 is refused, while 8 is accepted and only the first int is read.
    if (length < static_cast<int>(sizeof(int)))
        return -target::kEINVAL;
    if (!hostk::access_ok(value, sizeof(int)))
        return -target::kEFAULT;
    std::memcpy(out, value, sizeof(int));
    return 0;
}

// The protocol levels: SOL_SOCKET is not one of them.
int set_protocol_option(socket *sock, int level, int name, const char *value, int length)
{
    might_sleep();
    // Options of this level have their own entry, sock_setsockopt. Without this test
    // host_setsockopt would be handed them here too, since set_socket_option uses it for that
    // level.
    if (level == target::kSOL_SOCKET)
        return -target::kENOPROTOOPT;
    int option;
    int read = read_int_option(value, length, &option);
    if (read < 0)
        return read;
    return hostk::net::host_setsockopt(host_fd(sock), level, name, option);
}

int inet_setsockopt(socket *sock, int level, int name, char *value, int length)
{
    SocketCall call{
        .which = KernelCall::setsockopt, .sock = sock, .level = level, .name = name, .value = value, .length = length};
    return static_cast<int>(kernel_call(call, [&] { return set_protocol_option(sock, level, name, value, length); }));
}

// Reads into a single piece and drops the sender and the truncation mark, as a plain read has
// nowhere to report them. Whether it waits depends on the file's O_NONBLOCK, whereas the message
// calls look only at MSG_DONTWAIT.
long socket_read(file *f, void *buf, std::size_t len)
{
    auto *sock = static_cast<socket *>(f->private_data);
    Pieces pieces;
    pieces.parts[pieces.count++] = {buf, len};
    Endpoint ignored;
    bool from_reported, truncated;
    return receive_pieces(sock, pieces, f->f_flags & target::kO_NONBLOCK, &ignored, &from_reported, &truncated);
}

long socket_write(file *f, const void *buf, std::size_t len)
{
    auto *sock = static_cast<socket *>(f->private_data);
    Pieces pieces;
    // Buffer serves both directions and so has a non-const base, which is why the const is cast
    // away here.
    pieces.parts[pieces.count++] = {const_cast<void *>(buf), len};
    return send_pieces(sock, pieces, nullptr, f->f_flags & target::kO_NONBLOCK);
}

const proto_ops *family_ops(int family)
{
    if (family == target::kAF_INET)
        return &inet_ops;
    // With IPv6 switched off at boot the family is unknown, and create_socket answers
    // -EAFNOSUPPORT before it opens a host socket.
    if (family == target::kAF_INET6 && hostk::boot_options().ipv6)
        return &inet6_ops;
    return nullptr;
}

// A socket of the family's protocol over a new host socket, with the file
// that owns it.
int create_socket(int family, int type, int protocol, socket **res)
{
    const proto_ops *ops = family_ops(family);
    if (!ops)
        return -target::kEAFNOSUPPORT;
    int fd = hostk::net::host_socket(family, type, protocol);
    if (fd < 0)
        return fd;
    auto *sock = new (std::nothrow) socket{static_cast<short>(type), ops, nullptr};
    if (!sock) {
        // No file owns the host descriptor yet, so it has to be closed by hand.
        close(fd);
        return -target::kENOMEM;
    }
    // Socket and file need each other: the socket is made first with a null file, passed in as the
    // file's private data, and only then given its file.
    sock->file = hostk::file_create(fd, target::kO_RDWR, &socket_file_ops, sock);
    if (!sock->file) {
        delete sock;
        return -target::kENOMEM;
    }
    // The name depends on the type alone: a stream over IPv6 becomes "TCPv6 socket", and every
    // type other than a stream is called UDP.
    hostk::host_snprintf(sock->file->hostk->name, sizeof sock->file->hostk->name, "%s%s socket",
                  type == target::kSOCK_STREAM ? "TCP" : "UDP", family == target::kAF_INET6 ? "v6" : "");
    *res = sock;
    return 0;
}

int sock_create(int family, int type, int protocol, socket **res)
{
    SocketCall call{.which = KernelCall::sock_create, .family = family, .type = type, .protocol = protocol, .res = res};
    return static_cast<int>(kernel_call(call, [&] { return create_socket(family, type, protocol, res); }));
}

// On success the reference taken by fget stays with the caller, who gives it back with
// fput(sock->file). On failure nothing is held and err has the reason; err is not written on
// success.
socket *lookup_socket(int fd, int *err)
{
    file *f = fget(static_cast<unsigned int>(fd));
    if (!f) {
        *err = -target::kEBADF;
        return nullptr;
    }
    // Has to be tested before private_data is used, because in another kind of file that pointer
    // is not a socket. The reference is dropped on this path, as the caller gets nothing to
    // release.
    if (f->hostk->ops != &socket_file_ops) {
        fput(f);
        *err = -target::kENOTSOCK;
        return nullptr;
    }
    return static_cast<socket *>(f->private_data);
}

int send_message(socket *sock, msghdr *msg, std::size_t len)
{
    might_sleep();
    Endpoint to;
    // Without a name the host gets no destination at all. Otherwise the address is decoded once,
    // and the same copy serves every retry of the transfer.
    if (msg->msg_name) {
        int decoded = decode_address(sock, msg->msg_name, msg->msg_namelen, &to);
        if (decoded < 0)
            return decoded;
    }
    Pieces pieces;
    int gathered = gather(msg, len, &pieces);
    if (gathered < 0)
        return gathered;
    bool nonblocking = msg->msg_flags & target::kMSG_DONTWAIT;
    return static_cast<int>(send_pieces(sock, pieces, msg->msg_name ? &to : nullptr, nonblocking));
}

int receive_message(socket *sock, msghdr *msg, std::size_t size, int flags)
{
    might_sleep();
    std::size_t form_size = address_form_size(family(sock));
    // Checked before anything is received: a failure found only afterwards would lose a datagram
    // already taken from the host socket. The size is that of the full address form, because
    // encode_address writes all of it.
    if (msg->msg_name && !hostk::access_ok(msg->msg_name, form_size))
        return -target::kEFAULT;
    Pieces pieces;
    int gathered = gather(msg, size, &pieces);
    if (gathered < 0)
        return gathered;
    Endpoint from;
    bool from_reported = false, truncated = false;
    long result = receive_pieces(sock, pieces, flags & target::kMSG_DONTWAIT, &from, &from_reported, &truncated);
    if (result < 0)
        return static_cast<int>(result);
    // Reached only on success, so a failed receive leaves the header as it was. The old flags are
    // replaced, not added to.
    msg->msg_flags = truncated ? target::kMSG_TRUNC : 0;
    if (from_reported && msg->msg_name) {
        encode_address(sock, from, msg->msg_name);
        msg->msg_namelen = static_cast<int>(form_size);
    }
    return static_cast<int>(result);
}

int set_socket_option(socket *sock, int optname, const char *optval, int optlen)
{
    might_sleep();
    int option;
    int read = read_int_option(optval, optlen, &option);
    if (read < 0)
        return read;
    // The level is fixed here; the one given to sock_setsockopt serves only its trace line.
    return hostk::net::host_setsockopt(host_fd(sock), target::kSOL_SOCKET, optname, option);
}

}  // namespace

namespace hostk::net {

int socket_host_fd(int fd)
{
    int error;
    socket *sock = lookup_socket(fd, &error);
    if (!sock)
        return -1;
    // Read before fput, since dropping the reference may free the socket. The descriptor still
    // belongs to the file, so the number is good only while that file is open.
    int host = host_fd(sock);
    fput(sock->file);
    return host;
}

}  // namespace hostk::net

extern "C" {

// Does by hand what kernel_call does for the others, because the result is a pointer and the error
// travels through err. An injected fault skips the lookup, so no reference is taken. The 0 passed
// to the trace is unused for this call, whose line is built from sock and err.
struct socket *sockfd_lookup(int fd, int *err)
{
    int injected = hostk::kernel_call_fault(KernelCall::sockfd_lookup);
    socket *sock = nullptr;
    if (injected)
        *err = -injected;
    else
        sock = lookup_socket(fd, err);
    if (hostk::tracing())
        trace_socket_call({.which = KernelCall::sockfd_lookup, .fd = fd, .err = err, .found = sock}, 0, injected != 0);
    return sock;
}

int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
    SocketCall call{.which = KernelCall::sock_sendmsg, .sock = sock, .msg = msg, .size = len};
    return static_cast<int>(kernel_call(call, [&] { return send_message(sock, msg, len); }));
}

// The trace line is written after the receive, so it shows the sender, flags and data that
// receive_message left in msg.
int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
    SocketCall call{.which = KernelCall::sock_recvmsg, .sock = sock, .msg = msg, .size = size, .flags = flags};
    return static_cast<int>(kernel_call(call, [&] { return receive_message(sock, msg, size, flags); }));
}

int sock_setsockopt(struct socket *sock, int level, int optname, char *optval, int optlen)
{
    SocketCall call{.which = KernelCall::sock_setsockopt,
                    .sock = sock,
                    .level = level,
                    .name = optname,
                    .value = optval,
                    .length = optlen};
    return static_cast<int>(kernel_call(call, [&] { return set_socket_option(sock, optname, optval, optlen); }));
}

}  // extern "C"

EXPORT_SYMBOL(sockfd_lookup);
EXPORT_SYMBOL(sock_sendmsg);
EXPORT_SYMBOL(sock_recvmsg);
EXPORT_SYMBOL(sock_setsockopt);

namespace hostk {

long sys_socket(long family, long type, long protocol, long)
{
    socket *sock = nullptr;
    // sock is set only when this succeeds; after a failure, injected ones included, it is still
    // null and must not be touched.
    int created = sock_create(static_cast<int>(family), static_cast<int>(type), static_cast<int>(protocol), &sock);
    if (created < 0)
        return created;
    int installed = hostk::fd_install(current->files, sock->file);
    // Without a descriptor nobody else holds the file, so it is released here, and the socket goes
    // with it through socket_release. On success the reference passes to the file table.
    if (installed < 0)
        fput(sock->file);
    return installed;
}

}  // namespace hostk
