// Sockets for client modules: UDP and TCP over IPv4 and IPv6, driven through
// the kernel's socket layer from kernel mode on kernel buffers. Opening and
// closing go through the system-call gate; everything else resolves the
// identifier to the kernel socket and calls the socket layer directly. Every
// kernel entry sits inside the kernel-address bracket, and every reference
// that a lookup takes is dropped before the bracket closes.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

#include "osal_internal.h"

namespace {

// Family, socket type and protocol of each OSAL_NetSockType, in its order.
struct _OSAL_NetSockKind {
    int family;
    int type;
    int protocol;
};

const _OSAL_NetSockKind _OSAL_netKinds[] = {
    {OSAL_KERNEL_AF_INET, OSAL_KERNEL_SOCK_DGRAM, OSAL_KERNEL_IPPROTO_UDP},    // OSAL_NET_SOCK_UDP
    {OSAL_KERNEL_AF_INET, OSAL_KERNEL_SOCK_STREAM, OSAL_KERNEL_IPPROTO_TCP},   // OSAL_NET_SOCK_TCP
    {OSAL_KERNEL_AF_INET6, OSAL_KERNEL_SOCK_DGRAM, OSAL_KERNEL_IPPROTO_UDP},   // OSAL_NET_SOCK_UDP_V6
    {OSAL_KERNEL_AF_INET6, OSAL_KERNEL_SOCK_STREAM, OSAL_KERNEL_IPPROTO_TCP},  // OSAL_NET_SOCK_TCP_V6
};

// The kernel address built from a record. It always has the room of the
// IPv6 form: a datagram socket writes its sender in its own family's form
// whatever length it is offered, so an IPv6 socket used with an IPv4-form
// record must not write past the structure.
union _OSAL_NetKernelAddress {
    OSAL_KernelSockaddrIn v4;
    OSAL_KernelSockaddrIn6 v6;
};

bool _OSAL_netIsIpv6Form(const OSAL_NetAddress *record)
{
    return record->type == OSAL_NET_SOCK_UDP_V6 || record->type == OSAL_NET_SOCK_TCP_V6;
}

// Zeroes the structure, fills it in the form the record's type selects and
// returns the length of that form.
int _OSAL_netBuildAddress(const OSAL_NetAddress *record, _OSAL_NetKernelAddress *address)
{
    OSAL_memSet(address, 0, sizeof *address);
    if (_OSAL_netIsIpv6Form(record)) {
        address->v6.sin6_family = OSAL_KERNEL_AF_INET6;
        address->v6.sin6_port = record->port;
        OSAL_memCpy(&address->v6.sin6_addr, record->ipv6, sizeof record->ipv6);
        return sizeof address->v6;
    }
    address->v4.sin_family = OSAL_KERNEL_AF_INET;
    address->v4.sin_port = record->port;
    address->v4.sin_addr = record->ipv4;
    return sizeof address->v4;
}

// The sender's port and address back into the record, in the record's form.
void _OSAL_netReadAddress(const _OSAL_NetKernelAddress *address, OSAL_NetAddress *record)
{
    if (_OSAL_netIsIpv6Form(record)) {
        record->port = address->v6.sin6_port;
        OSAL_memCpy(record->ipv6, &address->v6.sin6_addr, sizeof record->ipv6);
        return;
    }
    record->port = address->v4.sin_port;
    record->ipv4 = address->v4.sin_addr;
}

// The three options; the caller holds the reference on the socket.
OSAL_Status _OSAL_netApplyOption(struct socket *sock, OSAL_NetSockOpt option, OSAL_Int32 value)
{
    int number;
    switch (option) {
    case OSAL_NET_SOCK_NONBLOCKING:
        OSAL_kernelSockSetNonblocking(sock, value == 1);
        return OSAL_SUCCESS;
    case OSAL_NET_SOCK_REUSE:
        number = value == 1 ? 1 : 0;
        if (sock_setsockopt(sock, OSAL_KERNEL_SOL_SOCKET, OSAL_KERNEL_SO_REUSEADDR, reinterpret_cast<char *>(&number),
                            sizeof number) < 0)
            return OSAL_FAIL;
        return OSAL_SUCCESS;
    case OSAL_NET_IP_TOS:
        number = value;
        if (OSAL_kernelSockProtoSetOpt(sock, OSAL_KERNEL_SOL_IP, OSAL_KERNEL_IP_TOS, reinterpret_cast<char *>(&number),
                                       sizeof number) < 0)
            return OSAL_FAIL;
        return OSAL_SUCCESS;
    }
    return OSAL_FAIL;
}

// The socket that an identifier names, found by sockfd_lookup with a
// reference on its file, which goes (fput) when the object does: every
// return after a successful lookup releases it. Null when the identifier
// names no socket. Made after the bracket is opened, so that the reference
// goes before the bracket closes.
class _OSAL_NetSocketRef {
public:
    explicit _OSAL_NetSocketRef(OSAL_NetSockId sockId) : sock_(sockfd_lookup(sockId, &error_)) {}
    ~_OSAL_NetSocketRef()
    {
        if (sock_)
            OSAL_kernelSockPut(sock_);
    }
    _OSAL_NetSocketRef(const _OSAL_NetSocketRef &) = delete;
    _OSAL_NetSocketRef &operator=(const _OSAL_NetSocketRef &) = delete;

    explicit operator bool() const { return sock_ != nullptr; }
    struct socket *get() const { return sock_; }

private:
    int error_ = 0;  // the lookup's error code, which no caller passes on
    struct socket *sock_;
};

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
OSAL_Uint32 _OSAL_netSwap32(OSAL_Uint32 value)
{
    return value;
}
OSAL_Uint16 _OSAL_netSwap16(OSAL_Uint16 value)
{
    return value;
}
#else
OSAL_Uint32 _OSAL_netSwap32(OSAL_Uint32 value)
{
    return __builtin_bswap32(value);
}
OSAL_Uint16 _OSAL_netSwap16(OSAL_Uint16 value)
{
    return __builtin_bswap16(value);
}
#endif

}  // namespace

OSAL_Status OSAL_netIsSocketIdValid(const OSAL_NetSockId *sockId)
{
    if (!sockId || *sockId < 0)
        return OSAL_FAIL;
    return OSAL_SUCCESS;
}

OSAL_Status OSAL_netSocket(OSAL_NetSockId *sockId, OSAL_NetSockType type)
{
    if (!sockId)
        return OSAL_FAIL;
    *sockId = -1;
    if (type < OSAL_NET_SOCK_UDP || type > OSAL_NET_SOCK_TCP_V6)
        return OSAL_FAIL;
    const _OSAL_NetSockKind *kind = &_OSAL_netKinds[type];
    OSAL_KernelAddressBracket bracket;
    *sockId = OSAL_syscall3(OSAL_KERNEL_NR_SOCKET, kind->family, kind->type, kind->protocol);
    return *sockId >= 0 ? OSAL_SUCCESS : OSAL_FAIL;
}
EXPORT_SYMBOL(OSAL_netSocket);

// Whatever close reports (not open, -1), the caller's identifier is done with.
OSAL_Status OSAL_netCloseSocket(const OSAL_NetSockId *sockId)
{
    if (!sockId)
        return OSAL_SUCCESS;
    OSAL_KernelAddressBracket bracket;
    OSAL_syscall3(OSAL_KERNEL_NR_CLOSE, *sockId, 0, 0);
    return OSAL_SUCCESS;
}
EXPORT_SYMBOL(OSAL_netCloseSocket);

OSAL_Uint16 OSAL_netHtons(OSAL_Uint16 value)
{
    return _OSAL_netSwap16(value);
}
EXPORT_SYMBOL(OSAL_netHtons);

OSAL_Uint16 OSAL_netNtohs(OSAL_Uint16 value)
{
    return _OSAL_netSwap16(value);
}
EXPORT_SYMBOL(OSAL_netNtohs);

OSAL_Uint32 OSAL_netHtonl(OSAL_Uint32 value)
{
    return _OSAL_netSwap32(value);
}
EXPORT_SYMBOL(OSAL_netHtonl);

OSAL_Uint32 OSAL_netNtohl(OSAL_Uint32 value)
{
    return _OSAL_netSwap32(value);
}
EXPORT_SYMBOL(OSAL_netNtohl);

OSAL_Status OSAL_netBindSocket(const OSAL_NetSockId *sockId, const OSAL_NetAddress *local)
{
    if (!sockId || !local)
        return OSAL_FAIL;
    _OSAL_NetKernelAddress address;
    int length = _OSAL_netBuildAddress(local, &address);
    OSAL_KernelAddressBracket bracket;
    _OSAL_NetSocketRef sock(*sockId);
    if (!sock)
        return OSAL_FAIL;
    return OSAL_kernelSockBind(sock.get(), &address, length) >= 0 ? OSAL_SUCCESS : OSAL_FAIL;
}
EXPORT_SYMBOL(OSAL_netBindSocket);

OSAL_Status OSAL_netSetSocketOptions(const OSAL_NetSockId *sockId, OSAL_NetSockOpt option, OSAL_Int32 value)
{
    if (!sockId)
        return OSAL_FAIL;
    OSAL_KernelAddressBracket bracket;
    _OSAL_NetSocketRef sock(*sockId);
    if (!sock)
        return OSAL_FAIL;
    return _OSAL_netApplyOption(sock.get(), option, value);
}
EXPORT_SYMBOL(OSAL_netSetSocketOptions);

// A whole send only: a short send and a negative code are both failures, and
// the size tells them apart. The layer takes the size as an unsigned length,
// so a negative one, which would send past the caller's buffer, is refused
// before anything is done, as is a null buffer with a size; a zero size with
// a null buffer goes to the layer, which answers it.
OSAL_Status OSAL_netSocketSendTo(const OSAL_NetSockId *sockId, const void *data, OSAL_Int32 *size,
                                 const OSAL_NetAddress *to)
{
    if (!sockId || !size || !to || *size < 0 || (!data && *size != 0))
        return OSAL_FAIL;
    OSAL_KernelAddressBracket bracket;
    _OSAL_NetSocketRef sock(*sockId);
    if (!sock)
        return OSAL_FAIL;
    OSAL_Int32 wanted = *size;
    _OSAL_NetKernelAddress address;
    int length = _OSAL_netBuildAddress(to, &address);
    OSAL_Int32 sent = OSAL_kernelSockSend(sock.get(), &address, length, data, static_cast<__SIZE_TYPE__>(wanted));
    *size = sent;
    return sent == wanted ? OSAL_SUCCESS : OSAL_FAIL;
}
EXPORT_SYMBOL(OSAL_netSocketSendTo);

// A receive that reaches the socket layer succeeds even when the layer
// fails: the size then holds its negative code and the record is unchanged.
// The layer takes the size as an unsigned length, so a negative one is
// refused before anything is done.
OSAL_Status OSAL_netSocketReceiveFrom(const OSAL_NetSockId *sockId, void *buf, OSAL_Int32 *size, OSAL_NetAddress *from)
{
    if (!sockId || !size || !from || *size < 0)
        return OSAL_FAIL;
    OSAL_KernelAddressBracket bracket;
    _OSAL_NetSocketRef sock(*sockId);
    if (!sock || !buf)
        return OSAL_FAIL;
    OSAL_Int32 capacity = *size;
    _OSAL_NetKernelAddress address;
    int length = _OSAL_netBuildAddress(from, &address);
    OSAL_Int32 received = OSAL_kernelSockRecv(sock.get(), &address, length, buf, static_cast<__SIZE_TYPE__>(capacity));
    *size = received;
    if (received >= 0)
        _OSAL_netReadAddress(&address, from);
    return OSAL_SUCCESS;
}
EXPORT_SYMBOL(OSAL_netSocketReceiveFrom);
