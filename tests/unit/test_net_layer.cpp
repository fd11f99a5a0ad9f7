// The hosted kernel's socket layer as kernel code calls it: descriptor
// lookup, the target's codes, the address limit, waits and signals, and
// sockets that outlive their descriptor.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "arch/mips/abi.hpp"
#include "fs/file_table.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "kernel_fixture.hpp"
#include "net/host_socket.hpp"
#include "kernel/task.hpp"

#include "asm/hostk_syscall.h"
#include "asm/uaccess.h"
#include "linux/in.h"
#include "linux/in6.h"
#include "linux/net.h"
#include "linux/sched.h"
#include "net/sock.h"

namespace {

// A 16-bit value in network order, as it lies in memory on either host.
__be16 network16(unsigned value)
{
    // Shifting picks the octets by value, so the result does not depend on the host's byte order:
    // 0x1234 lies in memory as 0x12, 0x34. Bits above the low sixteen are dropped.
    const unsigned char octets[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    __be16 word;
    std::memcpy(&word, octets, sizeof word);
    return word;
}

// The 32-bit counterpart of network16: 0x12345 lies in memory as 00 01 23 45.
__be32 network32(unsigned long value)
{
    const unsigned char octets[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                     static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    __be32 word;
    std::memcpy(&word, octets, sizeof word);
    return word;
}

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// Port 0 leaves the choice of a free port to bind; port_of then tells which one it was.
sockaddr_in loopback4(unsigned port = 0)
{
    sockaddr_in address{};
    address.sin_family = static_cast<sa_family_t>(target::kAF_INET);
    address.sin_port = network16(port);
    const unsigned char octets[4] = {127, 0, 0, 1};
    std::memcpy(&address.sin_addr, octets, sizeof octets);
    return address;
}

sockaddr_in6 loopback6(unsigned port = 0)
{
    sockaddr_in6 address{};
    address.sin6_family = static_cast<sa_family_t>(target::kAF_INET6);
    address.sin6_port = network16(port);
    // The braces above zeroed the other fifteen octets, so setting the last one to 1 gives ::1.
    address.sin6_addr.s6_addr[15] = 1;
    return address;
}

// The socket call through the system-call entry: a descriptor or -errno.
long sys_socket(int family, int type, int protocol)
{
    // The call reports failure through this flag and leaves a positive code in the result, so the
    // code is negated to give one value that is negative on failure.
    long error = 0;
    long result = hostk_syscall(target::kNR_socket, family, type, protocol, 0, &error);
    return error ? -result : result;
}

// A socket found here comes with a reference on its file, which the caller gives back with
// fput(sock->file). A failed lookup is recorded but does not stop the test: the caller still gets
// the null pointer.
socket *lookup(int fd)
{
    int error = 0;
    socket *sock = sockfd_lookup(fd, &error);
    EXPECT_NE(sock, nullptr) << "fd " << fd << ": " << error;
    return sock;
}

// Gives the port as a plain number, not in network order, so it can go straight into loopback4 or
// loopback6. After a bind to port 0 this is how the tests learn the real port.
int port_of(int fd) { return hostk::net::host_local_port(hostk::net::socket_host_fd(fd)); }

// A UDP socket on 127.0.0.1 at a free port, bound with KERNEL_DS.
int bound_udp()
{
    int fd = static_cast<int>(sys_socket(target::kAF_INET, target::kSOCK_DGRAM, target::kIPPROTO_UDP));
    EXPECT_GE(fd, 0);
    socket *sock = lookup(fd);
    // The address below lies on the stack, which is kernel memory, and under USER_DS the bind
    // would end in -EFAULT. The old limit is saved and put back so that the helper leaves the
    // caller's setting as it was.
    mm_segment_t fs = get_fs();
    set_fs(KERNEL_DS);
    sockaddr_in local = loopback4();
    EXPECT_EQ(sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    set_fs(fs);
    // Drops the lookup's reference only. The descriptor still holds the file, so the number
    // returned stays usable.
    fput(sock->file);
    return fd;
}

// A message header together with the storage it points into. The header holds addresses of this
// object's own members, so a Message has to be used where it was built: the header of a copy would
// still point into the first one.
struct Message {
    sockaddr_in6 name{};  // room for either form
    iovec piece{};
    msghdr header{};

    Message(void *data, std::size_t size, const void *address, int length, unsigned flags = 0)
    {
        piece = {data, size};
        // The address is copied, so the caller's may change afterwards; length must not exceed the
        // 28 octets of name. Without an address msg_name stays null, and a test that wants the
        // sender of a datagram points it at name itself.
        if (address)
            std::memcpy(&name, address, static_cast<std::size_t>(length));
        header.msg_name = address ? &name : nullptr;
        header.msg_namelen = length;
        header.msg_iov = &piece;
        header.msg_iovlen = 1;
        header.msg_flags = flags;
    }
};

// Returns what sock_sendmsg gives, the count sent or a negative code, and leaves the judgement to
// the caller.
int send_with_kernel_ds(int fd, const char *data, std::size_t size, int to_port)
{
    socket *sock = lookup(fd);
    sockaddr_in to = loopback4(static_cast<unsigned>(to_port));
    // An iovec has no const form, so the cast is needed even though a send only reads the data.
    Message message(const_cast<char *>(data), size, &to, sizeof to);
    mm_segment_t fs = get_fs();
    set_fs(KERNEL_DS);
    int sent = sock_sendmsg(sock, &message.header, size);
    set_fs(fs);
    fput(sock->file);
    return sent;
}

using NetLayerTest = KernelTest;

TEST_F(NetLayerTest, LookupTellsNotOpenFromNotASocket)
{
    // -1 and 77 are not open, while 0 is open on something other than a socket. The two codes must
    // stay apart, and they are negative because sockfd_lookup stores them that way.
    const struct {
        int fd;
        int error;
    } cases[] = {{-1, -target::kEBADF}, {77, -target::kEBADF}, {0, -target::kENOTSOCK}};
    for (const auto &c : cases) {
        int error = 0;
        EXPECT_EQ(sockfd_lookup(c.fd, &error), nullptr) << c.fd;
        EXPECT_EQ(error, c.error) << c.fd;
    }
    int fd = bound_udp();
    socket *sock = lookup(fd);
    ASSERT_NE(sock, nullptr);
    // The file and the socket point at each other: the tests rely on sock->file for fput, and this
    // checks the way back.
    EXPECT_EQ(sock->file->private_data, sock);
    EXPECT_EQ(sock->type, target::kSOCK_DGRAM);
    EXPECT_EQ(sock->ops->family, target::kAF_INET);
    EXPECT_EQ(sock->file->f_flags & target::kO_NONBLOCK, 0u) << "blocking until asked otherwise";
    fput(sock->file);
}

TEST_F(NetLayerTest, SocketCallRefusesWhatItDoesNotKnow)
{
    // Each row spoils one argument: the family, the type, then the protocol. The last row names a
    // protocol that exists but does not fit a datagram socket. Codes are positive here and negated
    // in the comparison.
    const struct {
        int family, type, protocol, error;
    } cases[] = {
        {1, target::kSOCK_DGRAM, 0, target::kEAFNOSUPPORT},                    // AF_UNIX
        {target::kAF_INET, 3, 0, target::kESOCKTNOSUPPORT},                   // SOCK_RAW
        {target::kAF_INET, target::kSOCK_DGRAM, 99, target::kEPROTONOSUPPORT},
        {target::kAF_INET, target::kSOCK_DGRAM, target::kIPPROTO_TCP, target::kEPROTONOSUPPORT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sys_socket(c.family, c.type, c.protocol), -c.error) << c.family << " " << c.type << " " << c.protocol;
}

TEST_F(NetLayerTest, ErrorsAreTheTargetsNumbers)
{
    // The first socket keeps its port for the whole test, so the second one's bind to the same
    // port has to collide.
    int first = bound_udp();
    int second = static_cast<int>(sys_socket(target::kAF_INET, target::kSOCK_DGRAM, 0));
    socket *sock = lookup(second);
    set_fs(KERNEL_DS);
    sockaddr_in taken = loopback4(static_cast<unsigned>(port_of(first)));
    // The number is written out on purpose: the host's own EADDRINUSE may differ (98 on x86
    // Linux), and passing it through untranslated would fail here.
    EXPECT_EQ(sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&taken), sizeof taken), -125) << "EADDRINUSE";
    // 8 octets are fewer than the 16 of a sockaddr_in, so the length is refused whatever the
    // address says.
    EXPECT_EQ(sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&taken), 8), -target::kEINVAL) << "short form";

    char buf[8];
    Message empty(buf, sizeof buf, nullptr, 0);
    // Nothing was sent to this socket. Without MSG_DONTWAIT the receive would block and the test
    // would hang.
    EXPECT_EQ(sock_recvmsg(sock, &empty.header, sizeof buf, target::kMSG_DONTWAIT), -11) << "EAGAIN";

    int value = 1;
    char *option = reinterpret_cast<char *>(&value);
    EXPECT_EQ(sock_setsockopt(sock, target::kSOL_SOCKET, 12345, option, sizeof value), -target::kENOPROTOOPT);
    // The option is known this time but 2 octets cannot hold an int, so the length is what gets
    // refused.
    EXPECT_EQ(sock_setsockopt(sock, target::kSOL_SOCKET, target::kSO_REUSEADDR, option, 2), -target::kEINVAL);
    // Socket-level options go through sock_setsockopt and protocol levels through ops->setsockopt.
    // The same option, value and length that the former takes are refused by the latter.
    EXPECT_EQ(sock->ops->setsockopt(sock, target::kSOL_SOCKET, target::kSO_REUSEADDR, option, sizeof value),
              -target::kENOPROTOOPT)
        << "SOL_SOCKET is not a protocol level";
    EXPECT_EQ(sock->ops->setsockopt(sock, target::kSOL_IP, target::kIP_TOS, option, sizeof value), 0);
    set_fs(USER_DS);
    fput(sock->file);
}

// With USER_DS only user memory passes; the same calls on kernel memory work
// inside a KERNEL_DS bracket.
TEST_F(NetLayerTest, AddressLimitGuardsEveryPointer)
{
    int peer = bound_udp();
    int fd = static_cast<int>(sys_socket(target::kAF_INET, target::kSOCK_DGRAM, 0));
    socket *sock = lookup(fd);
    // The -EFAULT results below mean something only if the test starts with the user limit in
    // force.
    ASSERT_TRUE(segment_eq(get_fs(), USER_DS));

    sockaddr_in local = loopback4();
    int value = 1;
    char data[4] = {'d', 'a', 't', 'a'};
    sockaddr_in to = loopback4(static_cast<unsigned>(port_of(peer)));
    Message out(data, sizeof data, &to, sizeof to);
    Message in(data, sizeof data, nullptr, 0);
    EXPECT_EQ(sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local), -target::kEFAULT);
    EXPECT_EQ(sock_setsockopt(sock, 0, target::kSO_REUSEADDR, reinterpret_cast<char *>(&value), sizeof value),
              -target::kEFAULT);
    EXPECT_EQ(sock->ops->setsockopt(sock, target::kSOL_IP, target::kIP_TOS, reinterpret_cast<char *>(&value),
                                    sizeof value),
              -target::kEFAULT);
    EXPECT_EQ(sock_sendmsg(sock, &out.header, sizeof data), -target::kEFAULT);
    // The queue is empty, so -EFAULT instead of -EAGAIN shows that the buffer is checked before
    // the socket looks for a datagram.
    EXPECT_EQ(sock_recvmsg(sock, &in.header, sizeof data, target::kMSG_DONTWAIT), -target::kEFAULT);

    // The same in user memory.
    auto *user = static_cast<char *>(hostk::alloc_user_memory(64));
    std::memcpy(user, &local, sizeof local);
    EXPECT_EQ(sock->ops->bind(sock, reinterpret_cast<sockaddr *>(user), sizeof local), 0);
    std::memcpy(user, &value, sizeof value);
    // Level 0 is accepted, so sock_setsockopt does not insist on kSOL_SOCKET. The -EFAULT for the
    // same arguments above therefore came from the pointer alone.
    EXPECT_EQ(sock_setsockopt(sock, 0, target::kSO_REUSEADDR, user, sizeof value), 0);
    std::memcpy(user, &to, sizeof to);
    // The address takes the first 16 of the 64 octets, so data at offset 32 does not overlap it.
    std::memcpy(user + 32, data, sizeof data);
    // The header and its iovec stay on the stack and the send still passes under USER_DS: the
    // limit applies to the name and data they point to, not to the structures themselves.
    Message user_out(user + 32, sizeof data, nullptr, 0);
    // Set by hand because the constructor would copy the address into the Message, which is kernel
    // memory.
    user_out.header.msg_name = user;
    user_out.header.msg_namelen = sizeof to;
    EXPECT_EQ(sock_sendmsg(sock, &user_out.header, sizeof data), 4);

    set_fs(KERNEL_DS);
    // The same message got -EFAULT above; nothing but the limit has changed.
    EXPECT_EQ(sock_sendmsg(sock, &out.header, sizeof data), 4) << "kernel memory inside the bracket";
    set_fs(USER_DS);
    fput(sock->file);
}

TEST_F(NetLayerTest, CutDatagramAndSenderInTheSocketsOwnForm)
{
    int receiver = bound_udp(), sender = bound_udp();
    // The datagram is sent before the receive starts, so the blocking receive below finds it on
    // the loopback.
    ASSERT_EQ(send_with_kernel_ds(sender, "0123456789", 10, port_of(receiver)), 10);
    socket *sock = lookup(receiver);
    set_fs(KERNEL_DS);
    char buf[4];
    Message in(buf, sizeof buf, nullptr, 0);
    in.header.msg_name = &in.name;
    in.header.msg_namelen = 2;  // the sender is written whole whatever the room said
    EXPECT_EQ(sock_recvmsg(sock, &in.header, sizeof buf, 0), 4);
    EXPECT_EQ(std::memcmp(buf, "0123", 4), 0);
    // The result is the 4 octets copied, not the 10 sent, so this flag is the only sign that
    // "456789" was dropped.
    EXPECT_NE(in.header.msg_flags & target::kMSG_TRUNC, 0u);
    EXPECT_EQ(in.header.msg_namelen, 16);
    // The name's storage is a sockaddr_in6, so its first 16 octets are copied out to be read in
    // the IPv4 form.
    sockaddr_in from;
    std::memcpy(&from, &in.name, sizeof from);
    EXPECT_EQ(from.sin_family, target::kAF_INET);
    EXPECT_EQ(from.sin_port, network16(static_cast<unsigned>(port_of(sender))));
    set_fs(USER_DS);
    fput(sock->file);
}

// A message of several pieces goes as one datagram, and a receive into
// several pieces fills them in order, cut to their room in all.
TEST_F(NetLayerTest, PiecesMakeOneDatagramAndAreFilledInOrder)
{
    int receiver = bound_udp(), sender = bound_udp();
    set_fs(KERNEL_DS);
    char head[] = "abc", tail[] = "defg";
    // 3 and 4 octets make the 7 passed as the size; the strings' closing zeros are not sent.
    iovec out_pieces[2] = {{head, 3}, {tail, 4}};
    sockaddr_in to = loopback4(static_cast<unsigned>(port_of(receiver)));
    Message out(nullptr, 0, &to, sizeof to);
    out.header.msg_iov = out_pieces;
    out.header.msg_iovlen = 2;
    socket *from = lookup(sender);
    EXPECT_EQ(sock_sendmsg(from, &out.header, 7), 7);
    fput(from->file);

    char first[2], second[3];
    // Room for 2 + 3 = 5 of the 7 octets: "ab" goes into the first piece, "cde" into the second,
    // and "fg" is cut off.
    iovec in_pieces[2] = {{first, sizeof first}, {second, sizeof second}};
    Message in(nullptr, 0, nullptr, 0);
    in.header.msg_name = &in.name;
    in.header.msg_iov = in_pieces;
    in.header.msg_iovlen = 2;
    socket *sock = lookup(receiver);
    EXPECT_EQ(sock_recvmsg(sock, &in.header, 5, 0), 5);
    EXPECT_EQ(std::string(first, 2) + std::string(second, 3), "abcde");
    EXPECT_NE(in.header.msg_flags & target::kMSG_TRUNC, 0u);
    EXPECT_EQ(in.header.msg_namelen, 16);
    // The port follows the family in both address forms, at the same offset, so it can be read
    // through the IPv6 struct although the sender is IPv4.
    EXPECT_EQ(in.name.sin6_port, network16(static_cast<unsigned>(port_of(sender))));
    fput(sock->file);
    set_fs(USER_DS);
}

TEST_F(NetLayerTest, Ipv6SenderIsWrittenWholeWhateverTheRoom)
{
    int fds[2];
    set_fs(KERNEL_DS);
    for (int &fd : fds) {
        fd = static_cast<int>(sys_socket(target::kAF_INET6, target::kSOCK_DGRAM, 0));
        ASSERT_GE(fd, 0);
        socket *sock = lookup(fd);
        sockaddr_in6 local = loopback6();
        int bound = sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local);
        fput(sock->file);
        // A host may lack ::1 even though the socket could be created, so a failed bind skips the
        // test instead of failing it.
        if (bound < 0)
            GTEST_SKIP() << "::1 cannot be bound here: " << bound;
    }
    socket *sender = lookup(fds[0]);
    sockaddr_in6 to = loopback6(static_cast<unsigned>(port_of(fds[1])));
    char data[2] = {'v', '6'};
    Message out(data, sizeof data, &to, sizeof to);
    EXPECT_EQ(sock_sendmsg(sender, &out.header, sizeof data), 2);
    fput(sender->file);

    socket *receiver = lookup(fds[1]);
    Message in(data, sizeof data, nullptr, 0);
    in.header.msg_name = &in.name;
    // Offers 16 octets for a 28-octet address. The write past the stated room does no harm here
    // because name is a full sockaddr_in6.
    in.header.msg_namelen = sizeof(sockaddr_in);
    EXPECT_EQ(sock_recvmsg(receiver, &in.header, sizeof data, 0), 2);
    EXPECT_EQ(in.header.msg_namelen, 28) << "the IPv6 form, past the 16 octets offered";
    EXPECT_EQ(in.name.sin6_family, target::kAF_INET6);
    EXPECT_EQ(in.name.sin6_port, network16(static_cast<unsigned>(port_of(fds[0]))));
    EXPECT_EQ(in.name.sin6_addr.s6_addr[15], 1);
    fput(receiver->file);
    set_fs(USER_DS);
}

// Writes a pointer the way the trace does, as 0x and hex digits. Null would come out as plain 0
// where the trace has NULL, so pass non-null pointers only.
std::string hex(const void *address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%#lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

// Each entry of the layer that kernel code calls is traced as a kernel call
// in the kernel's own names, with its structures as strace decodes them (the
// data cut at the string limit, what a receive filled in) and the result as
// the function returns it.
TEST_F(NetLayerTest, EntriesAreTracedAsKernelCalls)
{
    // The 8 is the string limit: the 12 characters of "hello, world" are shown as "hello, w"...
    // while the 4 of "hell" fit and get no dots.
    ASSERT_TRUE(hostk::set_strace("-", {8, false}));
    int fd = static_cast<int>(sys_socket(target::kAF_INET, target::kSOCK_DGRAM, target::kIPPROTO_UDP));
    int error = 0;
    // Called directly and not through the lookup helper, because the expected text contains the
    // address of error. A successful lookup stores no code, so the trace shows the pointer; the
    // failed one further down shows [-EBADF].
    socket *sock = sockfd_lookup(fd, &error);
    ASSERT_NE(sock, nullptr);
    const std::string s = hex(sock);
    // sock_create runs inside the socket call and ends first, so its line comes before the system
    // call's own. The trace can show the new socket's address in brackets because it is written
    // after the call returned.
    EXPECT_EQ(kernel_log(), "[kernel] sock_create(AF_INET, SOCK_DGRAM, IPPROTO_UDP, [" + s + "]) = 0\n"
                            "socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) = 3\n"
                            "[kernel] sockfd_lookup(3, " + hex(&error) + ") = " + s + "\n");

    set_fs(KERNEL_DS);
    sockaddr_in local = loopback4();
    int one = 1, tos = 16;
    char *option = reinterpret_cast<char *>(&one);
    hostk::clear_log();
    sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sock_setsockopt(sock, target::kSOL_SOCKET, target::kSO_REUSEADDR, option, sizeof one);
    sock->ops->setsockopt(sock, target::kSOL_IP, target::kIP_TOS, reinterpret_cast<char *>(&tos), sizeof tos);
    sock->ops->setsockopt(sock, target::kSOL_SOCKET, target::kSO_REUSEADDR, option, sizeof one);
    // With 2 octets the value is no int, so the trace prints the pointer instead of [1]. The
    // length is also judged before the option number: 12345 with a full int gives -ENOPROTOOPT
    // instead.
    sock_setsockopt(sock, target::kSOL_SOCKET, 12345, option, 2);
    sockfd_lookup(77, &error);
    EXPECT_EQ(kernel_log(),
              "[kernel] sock->ops->bind(" + s +
                  ", {sa_family=AF_INET, sin_port=htons(0), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0\n"
                  "[kernel] sock_setsockopt(" + s + ", SOL_SOCKET, SO_REUSEADDR, [1], 4) = 0\n"
                  "[kernel] sock->ops->setsockopt(" + s + ", SOL_IP, IP_TOS, [16], 4) = 0\n"
                  "[kernel] sock->ops->setsockopt(" + s +
                  ", SOL_SOCKET, SO_REUSEADDR, [1], 4) = -ENOPROTOOPT (Protocol not available)\n"
                  "[kernel] sock_setsockopt(" + s + ", SOL_SOCKET, 12345, " + hex(option) +
                  ", 2) = -EINVAL (Invalid argument)\n"
                  "[kernel] sockfd_lookup(77, [-EBADF]) = NULL\n");

    const std::string port = std::to_string(port_of(fd));
    const std::string name = "{sa_family=AF_INET, sin_port=htons(" + port + "), sin_addr=inet_addr(\"127.0.0.1\")}";
    // The socket sends to itself, so one descriptor serves both directions and the sender named in
    // a receive is the same address as the target.
    sockaddr_in to = loopback4(static_cast<unsigned>(port_of(fd)));
    char text[] = "hello, world";
    Message out(text, 12, &to, sizeof to, target::kMSG_DONTWAIT);
    char buf[64];
    Message in(buf, sizeof buf, nullptr, 0);
    in.header.msg_name = &in.name;
    in.header.msg_namelen = sizeof(sockaddr_in);
    // Has no name, so its trace reads msg_name=NULL, and with room for 4 of the 12 octets it ends
    // with MSG_TRUNC.
    Message cut(buf, 4, nullptr, 0);
    hostk::clear_log();
    sock_sendmsg(sock, &out.header, 12);
    sock_recvmsg(sock, &in.header, sizeof buf, 0);
    sock_sendmsg(sock, &out.header, 12);
    sock_recvmsg(sock, &cut.header, 4, 0);
    // The two receives before this one took both datagrams, so the queue is empty. A failed
    // receive has filled nothing in, and the trace shows the header's address in place of its
    // contents.
    sock_recvmsg(sock, &in.header, sizeof buf, target::kMSG_DONTWAIT);
    const std::string sent = "[kernel] sock_sendmsg(" + s + ", {msg_name=" + name +
                             ", msg_namelen=16, msg_iov=[{iov_base=\"hello, w\"..., iov_len=12}], msg_iovlen=1, "
                             "msg_controllen=0, msg_flags=MSG_DONTWAIT}, 12) = 12\n";
    EXPECT_EQ(kernel_log(), sent + "[kernel] sock_recvmsg(" + s + ", {msg_name=" + name +
                                ", msg_namelen=16, msg_iov=[{iov_base=\"hello, w\"..., iov_len=64}], msg_iovlen=1, "
                                "msg_controllen=0, msg_flags=0}, 64, 0) = 12\n" +
                                sent + "[kernel] sock_recvmsg(" + s +
                                ", {msg_name=NULL, msg_namelen=0, msg_iov=[{iov_base=\"hell\", iov_len=4}], "
                                "msg_iovlen=1, msg_controllen=0, msg_flags=MSG_TRUNC}, 4, 0) = 4\n"
                                "[kernel] sock_recvmsg(" + s + ", " + hex(&in.header) +
                                ", 64, MSG_DONTWAIT) = -EAGAIN (Resource temporarily unavailable)\n");
    set_fs(USER_DS);
    fput(sock->file);
}

TEST_F(NetLayerTest, Ipv6AddressesAreTracedInStracesForm)
{
    int fd = static_cast<int>(sys_socket(target::kAF_INET6, target::kSOCK_DGRAM, 0));
    socket *sock = lookup(fd);
    // Tracing starts after the socket was made and looked up, so that the log begins with the
    // first bind.
    ASSERT_TRUE(hostk::set_strace("-"));
    set_fs(KERNEL_DS);
    sockaddr_in6 local = loopback6(7);
    // 0x12345 is 74565, the number the trace must show after turning it back from network order.
    local.sin6_flowinfo = network32(0x12345);
    local.sin6_scope_id = 3;
    sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local);
    // 24 octets are the IPv6 address without the 4 of its scope. The 8 of the next call end before
    // the address itself, and the trace then shows the family alone.
    sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&local), 24);
    sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&local), 8);
    set_fs(USER_DS);
    const std::string bind = "[kernel] sock->ops->bind(" + hex(sock) + ", ";
    const std::string address =
        "{sa_family=AF_INET6, sin6_port=htons(7), sin6_flowinfo=htonl(74565), inet_pton(AF_INET6, \"::1\", &sin6_addr)";
    std::string log = kernel_log();
    // Whether port 7 and scope 3 can be bound depends on the host, so the comparison stops before
    // the result. The 8-octet call is checked to its end, as its length is refused anywhere.
    EXPECT_TRUE(log.starts_with(bind + address + ", sin6_scope_id=3}, 28) = ")) << log;
    EXPECT_TRUE(contains(log, "\n" + bind + address + "}, 24) = ")) << "the form without the scope: " << log;
    EXPECT_TRUE(contains(log, "\n" + bind + "{sa_family=AF_INET6}, 8) = -EINVAL (Invalid argument)\n")) << log;
    fput(sock->file);
}

// The socket layer's receive blocks on flags alone, as the target's does:
// the file's O_NONBLOCK is the caller's business. A signal ends the wait
// with the code a kernel caller sees there.
TEST_F(NetLayerTest, SignalEndsABlockingReceiveWithRestartCode)
{
    int fd = bound_udp();
    socket *sock = lookup(fd);
    // Were this flag honoured, the empty queue would give -EAGAIN and not the restart code
    // expected below.
    sock->file->f_flags |= target::kO_NONBLOCK;
    // The signal is raised before the receive, so it is already pending when the wait begins.
    // Nothing else would end that wait, as no datagram is sent.
    force_sig(SIGKILL, current);
    set_fs(KERNEL_DS);
    char buf[4];
    Message in(buf, sizeof buf, nullptr, 0);
    EXPECT_EQ(sock_recvmsg(sock, &in.header, sizeof buf, 0), -target::kERESTARTSYS);
    set_fs(USER_DS);
    fput(sock->file);
}

// Another thread closes the descriptor while a receive holds the socket: the
// receive goes on and gets its datagram, and the host socket closes only
// with the receive's reference.
TEST_F(NetLayerTest, CloseInAnotherThreadLeavesTheSocketToTheCall)
{
    int fd = bound_udp();
    // Read now, because after the close the descriptor no longer leads to the socket and the
    // closer still needs the port to send to.
    int port = port_of(fd);
    socket *sock = lookup(fd);
    // The closer runs as a process of its own, so the table to close in and the task to watch are
    // taken here and captured.
    files_struct *files = current->files;
    task_struct *self = current;
    // Starts at 1 so that the check for 0 passes only if fd_close ran and succeeded.
    std::atomic<int> closed{1};
    std::thread closer([&] {
        hostk::UserProcess other("closer");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits until the receive is polling, so that the close falls in the middle of the call.
        // After 20 seconds the closer goes on anyway, and its datagram still lets the receive end.
        while (!hostk::host_part(self).polling.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        closed = hostk::fd_close(files, fd);
        int sender = bound_udp();
        send_with_kernel_ds(sender, "late", 4, port);
    });
    set_fs(KERNEL_DS);
    char buf[8];
    Message in(buf, sizeof buf, nullptr, 0);
    EXPECT_EQ(sock_recvmsg(sock, &in.header, sizeof buf, 0), 4);
    set_fs(USER_DS);
    closer.join();
    EXPECT_EQ(closed, 0);
    // The descriptor is gone, so this is the last reference and the host socket closes here, which
    // frees the port.
    fput(sock->file);

    int error = 0;
    EXPECT_EQ(sockfd_lookup(fd, &error), nullptr);
    EXPECT_EQ(error, -target::kEBADF);
    int again = static_cast<int>(sys_socket(target::kAF_INET, target::kSOCK_DGRAM, 0));
    socket *next = lookup(again);
    set_fs(KERNEL_DS);
    sockaddr_in local = loopback4(static_cast<unsigned>(port));
    // A host socket still open would keep the port and make this bind fail with EADDRINUSE.
    EXPECT_EQ(next->ops->bind(next, reinterpret_cast<sockaddr *>(&local), sizeof local), 0)
        << "the host socket closed with the last reference";
    set_fs(USER_DS);
    fput(next->file);
}

class NetLayerNoIpv6Test : public KernelTest {
protected:
    // Changes IPv6 alone and leaves the other boot options at their defaults.
    hostk::BootOptions boot_options() const override
    {
        hostk::BootOptions options;
        options.ipv6 = false;
        return options;
    }
};

TEST_F(NetLayerNoIpv6Test, Ipv6FamilyIsNotSupported)
{
    EXPECT_EQ(sys_socket(target::kAF_INET6, target::kSOCK_DGRAM, 0), -target::kEAFNOSUPPORT);
    EXPECT_EQ(sys_socket(target::kAF_INET6, target::kSOCK_STREAM, 0), -target::kEAFNOSUPPORT);
    // The IPv4 socket shows that the refusals above concern the family and not sockets as such.
    EXPECT_GE(sys_socket(target::kAF_INET, target::kSOCK_STREAM, 0), 0);
}

}  // namespace
