// Sockets, addresses, bind, options, send and receive, on real loopback
// sockets; what the module did is checked on the host sockets behind it.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <climits>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "arch/mips/abi.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "kernel_fixture.hpp"
#include "net/host_socket.hpp"
#include "kernel/task.hpp"
#include <osal.h>
#include "osal_internal.h"

#include "linux/sched.h"

namespace {

// Each test drives the OSAL_net calls and then asks the host descriptor, or a peer socket, what
// really happened. Sockets bind to port 0, port_of reads back the port the host chose, and
// loopback() puts it into the address that the other side uses. The size argument carries results
// both ways: capacity or length in, byte count or negated target error out. A receive that fails
// in the socket layer therefore still returns OSAL_SUCCESS, and the tests have to look at the
// size. Receives that could block are guarded by a Watchdog, or answered by a thread that first
// waits until the task sleeps.
constexpr std::uint32_t kLoopback4 = 0x7f000001;
// The bytes of ::1 as they stand in memory, so they are copied and compared without conversion,
// while kLoopback4 is in host order and goes through OSAL_netHtonl first.
constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

bool is_ipv6(OSAL_NetSockType type) { return type == OSAL_NET_SOCK_UDP_V6 || type == OSAL_NET_SOCK_TCP_V6; }

// The loopback address and a port (host order) in the form that type selects.
OSAL_NetAddress loopback(OSAL_NetSockType type, std::uint16_t port = 0)
{
    // Starts from zeros, so the address field of the form that is not selected is zero rather than
    // left unset.
    OSAL_NetAddress address{};
    address.type = type;
    // With the default port 0 the host picks a free port at bind, so tests do not compete for
    // fixed numbers.
    address.port = OSAL_netHtons(port);
    if (is_ipv6(type))
        std::memcpy(address.ipv6, kLoopback6, sizeof address.ipv6);
    else
        address.ipv4 = OSAL_netHtonl(kLoopback4);
    return address;
}

// Binds for real, because a machine can offer IPv6 sockets and still have no ::1 address. The port
// stays 0, so a port in use cannot make the probe fail.
bool ipv6_loopback_available()
{
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0;
    close(fd);
    return bound;
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: it has
// to be expanded in the test body itself to end the test.
#define SKIP_WITHOUT_IPV6(type)                                                                    \
    if (is_ipv6(type) && !ipv6_loopback_available())                                               \
    GTEST_SKIP() << "::1 cannot be bound on this machine"

int host_option(OSAL_NetSockId id, int level, int name)
{
    // If getsockopt fails, the test is marked as failed and the caller gets -1, which matches none
    // of the values the tests expect.
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(hostk::net::socket_host_fd(id), level, name, &value, &length), 0);
    return value;
}

// The port is in host order, so it needs OSAL_netHtons before it goes into an address. A socket
// that was never bound gives 0.
int port_of(OSAL_NetSockId id) { return hostk::net::host_local_port(hostk::net::socket_host_fd(id)); }

// Waits (bounded) until the task sleeps on a host descriptor.
bool wait_until_polling(task_struct *task)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!hostk::host_part(task).polling.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Kills the task if it is still there after a generous time, so that a
// receive that should have returned at once, but blocks, fails the test
// rather than hanging it.
class Watchdog {
public:
    explicit Watchdog(task_struct *task)
        : thread_([this, task] {
              std::unique_lock lock(mutex_);
              // The predicate form returns false only when the time is up and done_ is still
              // false, so a spurious wakeup or an ordinary end of the test never sends the signal.
              if (!cancel_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; }))
                  force_sig(SIGKILL, task);
          })
    {
    }
    ~Watchdog()
    {
        {
            // done_ changes under the mutex, so the thread cannot check it, miss the notification
            // and then sleep through the whole 20 seconds.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cancel_.notify_all();
        // The thread uses this object's members and the task pointer, so it has to end before
        // either can go away.
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cancel_;
    bool done_ = false;
    // Declared last because members are built in order: the thread starts at once and uses the
    // mutex, the condition variable and done_, which must exist by then.
    std::thread thread_;
};

// A plain host UDP socket on the IPv4 loopback, outside the hosted kernel.
struct HostPeer {
    // Opened by the member initializer, so it is ready when the constructor body binds it to a
    // port of the host's choice.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    HostPeer()
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT and not ASSERT, since a fatal assertion returns from its function in a way that a
        // constructor does not allow.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    }
    ~HostPeer() { close(fd); }
    int port() const { return hostk::net::host_local_port(fd); }
    // Takes the port in host order, as port_of and port() give it. A datagram goes out whole or
    // not at all, so the result must equal the size.
    void send_to(int port, const void *data, std::size_t size) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(size));
    }
};

// Calls made in the test's own thread run as the task of process, which is why that task is the
// one the helpers watch and the watchdog kills.
class NetTest : public KernelTest {
protected:
    // A socket of type bound to the loopback address at a free port.
    OSAL_NetSockId bound(OSAL_NetSockType type)
    {
        OSAL_NetSockId id = -1;
        // The checks here are non-fatal because the helper returns a value. After a failure the
        // caller still gets an id, possibly -1, and its own checks fail in turn.
        EXPECT_EQ(OSAL_netSocket(&id, type), OSAL_SUCCESS);
        OSAL_NetAddress local = loopback(type);
        EXPECT_EQ(OSAL_netBindSocket(&id, &local), OSAL_SUCCESS);
        return id;
    }

    // A receive in this thread that a host peer answers only once the
    // thread sleeps in it: the datagram's size, or the receive's code.
    OSAL_Int32 receive_while_peer_waits(OSAL_NetSockId id)
    {
        HostPeer peer;
        // Read before the thread starts, so the sender needs nothing from the socket while this
        // thread is blocked in the receive.
        int port = port_of(id);
        task_struct *self = process->task();
        std::thread sender([&] {
            // The result is not used: if the task is not seen sleeping in time, the datagram is
            // sent anyway, so a late receive still ends and the test does not hang.
            wait_until_polling(self);
            peer.send_to(port, "late", 4);
        });
        char buf[16];
        OSAL_Int32 size = sizeof buf;
        OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP);
        EXPECT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
        sender.join();
        // 4 when "late" arrived, or a negative target code such as -EAGAIN when the receive did
        // not wait. The caller tells the two apart by this value alone.
        return size;
    }
};

// Runs each of its tests once for every socket type given at the instantiation; GetParam() is the
// type of the current run.
class NetTypeTest : public NetTest, public ::testing::WithParamInterface<OSAL_NetSockType> {};

struct HostKind {
    int family, type, protocol;
};

// The expected values, written out independently of the module and compared with what the host
// reports through SO_DOMAIN, SO_TYPE and SO_PROTOCOL.
HostKind host_kind(OSAL_NetSockType type)
{
    switch (type) {
    case OSAL_NET_SOCK_UDP: return {AF_INET, SOCK_DGRAM, IPPROTO_UDP};
    case OSAL_NET_SOCK_TCP: return {AF_INET, SOCK_STREAM, IPPROTO_TCP};
    case OSAL_NET_SOCK_UDP_V6: return {AF_INET6, SOCK_DGRAM, IPPROTO_UDP};
    case OSAL_NET_SOCK_TCP_V6: return {AF_INET6, SOCK_STREAM, IPPROTO_TCP};
    }
    return {};
}

TEST_P(NetTypeTest, OpensTheFamilyTypeAndProtocolOfItsType)
{
    SKIP_WITHOUT_IPV6(GetParam());
    // Neither a descriptor nor the failure value -1, so it shows whether the call wrote the id.
    OSAL_NetSockId id = -7;
    ASSERT_EQ(OSAL_netSocket(&id, GetParam()), OSAL_SUCCESS);
    EXPECT_EQ(id, 3) << "the lowest free descriptor of the process";
    HostKind want = host_kind(GetParam());
    EXPECT_EQ(host_option(id, SOL_SOCKET, SO_DOMAIN), want.family);
    EXPECT_EQ(host_option(id, SOL_SOCKET, SO_TYPE), want.type);
    EXPECT_EQ(host_option(id, SOL_SOCKET, SO_PROTOCOL), want.protocol);

    EXPECT_EQ(OSAL_netCloseSocket(&id), OSAL_SUCCESS);
    EXPECT_EQ(id, 3) << "close keeps the number";
    // Still valid after the close, because validity depends on the sign alone and the id is still
    // 3. Only the host descriptor, now -1, shows that the socket is gone.
    EXPECT_EQ(OSAL_netIsSocketIdValid(&id), OSAL_SUCCESS);
    EXPECT_EQ(hostk::net::socket_host_fd(id), -1) << "closed";
}

TEST_P(NetTypeTest, BindsInTheFormOfItsType)
{
    SKIP_WITHOUT_IPV6(GetParam());
    OSAL_NetSockId id = bound(GetParam());
    EXPECT_GT(port_of(id), 0);
    // Large enough for either address family, so the family can be checked before the bytes are
    // read as one form or the other.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(hostk::net::socket_host_fd(id), reinterpret_cast<sockaddr *>(&local), &length), 0);
    if (is_ipv6(GetParam())) {
        ASSERT_EQ(local.ss_family, AF_INET6);
        EXPECT_EQ(std::memcmp(&reinterpret_cast<sockaddr_in6 &>(local).sin6_addr, kLoopback6, 16), 0);
    } else {
        ASSERT_EQ(local.ss_family, AF_INET);
        EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in &>(local).sin_addr.s_addr), kLoopback4);
    }
}

INSTANTIATE_TEST_SUITE_P(EachType, NetTypeTest,
                         ::testing::Values(OSAL_NET_SOCK_UDP, OSAL_NET_SOCK_TCP, OSAL_NET_SOCK_UDP_V6,
                                           OSAL_NET_SOCK_TCP_V6));

TEST_F(NetTest, OpenRefusesTypesOutsideTheTable)
{
    // The values just past both ends of the table, whose types run from 0 to 3.
    for (OSAL_Int32 type : {4, -1}) {
        // Starts at a plausible descriptor, so the check for -1 proves that a refused open
        // overwrites the id instead of leaving it.
        OSAL_NetSockId id = 5;
        EXPECT_EQ(OSAL_netSocket(&id, static_cast<OSAL_NetSockType>(type)), OSAL_FAIL) << type;
        EXPECT_EQ(id, -1) << type;
    }
    EXPECT_EQ(OSAL_netSocket(nullptr, OSAL_NET_SOCK_UDP), OSAL_FAIL);
    OSAL_NetSockId id = -1;
    ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    EXPECT_EQ(id, 3) << "the refused calls opened no descriptor";
}

// No socket, a socket closed before and a null pointer all give success, so the result of a close
// does not tell whether anything was closed.
TEST_F(NetTest, CloseAlwaysSucceeds)
{
    OSAL_NetSockId none = -1;
    EXPECT_EQ(OSAL_netCloseSocket(&none), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_netCloseSocket(&none), OSAL_SUCCESS);
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    EXPECT_EQ(OSAL_netCloseSocket(&id), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_netCloseSocket(&id), OSAL_SUCCESS) << "closed before";
    EXPECT_EQ(OSAL_netCloseSocket(nullptr), OSAL_SUCCESS);
}

TEST_F(NetTest, ValidityLooksOnlyAtTheSign)
{
    const struct {
        OSAL_NetSockId id;
        OSAL_Status valid;
    } cases[] = {{0, OSAL_SUCCESS}, {INT_MAX, OSAL_SUCCESS}, {-1, OSAL_FAIL}, {INT_MIN, OSAL_FAIL}};
    for (const auto &c : cases)
        EXPECT_EQ(OSAL_netIsSocketIdValid(&c.id), c.valid) << c.id;
    EXPECT_EQ(OSAL_netIsSocketIdValid(nullptr), OSAL_FAIL);
}

TEST_F(NetTest, ByteOrderPutsTheMostSignificantOctetFirst)
{
    OSAL_Uint32 word = OSAL_netHtonl(0x01020304u);
    const unsigned char want4[] = {1, 2, 3, 4};
    // Compares bytes in memory rather than numbers, so the check holds on a host of either byte
    // order. On a little-endian one the word reads as 0x04030201.
    EXPECT_EQ(std::memcmp(&word, want4, 4), 0);
    OSAL_Uint16 half = OSAL_netHtons(0x0102u);
    const unsigned char want2[] = {1, 2};
    EXPECT_EQ(std::memcmp(&half, want2, 2), 0);
    // The round trip alone would also pass if neither function swapped anything, so it only adds
    // to the layout checks above. Values with the top bit set would show a wrong sign extension.
    for (OSAL_Uint32 value : {0u, 1u, 0x01020304u, 0xfffffffeu, 0x80000000u})
        EXPECT_EQ(OSAL_netNtohl(OSAL_netHtonl(value)), value);
    for (OSAL_Uint16 value : {0, 1, 0x0102, 0xfffe, 0x8000})
        EXPECT_EQ(OSAL_netNtohs(OSAL_netHtons(value)), value);
}

TEST_F(NetTest, RecordFormFollowsTypeAlone)
{
    // A type outside 0 to 3 selects the IPv4 form; 2 and 3 the IPv6 form,
    // which an IPv4 socket refuses.
    const struct {
        OSAL_Int32 type;
        OSAL_Status bound;
    } cases[] = {{0, OSAL_SUCCESS}, {1, OSAL_SUCCESS}, {7, OSAL_SUCCESS}, {2, OSAL_FAIL}, {3, OSAL_FAIL}};
    for (const auto &c : cases) {
        OSAL_NetSockId id = -1;
        ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
        OSAL_NetAddress local = loopback(OSAL_NET_SOCK_UDP);
        // The IPv4 loopback address stays in its own field. If the module chose the form by the
        // socket instead of by the type, these binds would succeed, so their failure shows which
        // form was taken.
        if (c.type == 2 || c.type == 3)
            std::memcpy(local.ipv6, kLoopback6, 16);
        // Changed only now, because loopback() itself picks the field to fill by the type it is
        // given.
        local.type = static_cast<OSAL_NetSockType>(c.type);
        EXPECT_EQ(OSAL_netBindSocket(&id, &local), c.bound) << "type " << c.type;
        OSAL_netCloseSocket(&id);
    }
}

TEST_F(NetTest, BindToAnyAddressReceivesOnLoopback)
{
    OSAL_NetSockId id = -1;
    ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    // All zeros means the wildcard address and port 0, so the host picks the port and the socket
    // accepts datagrams sent to the loopback address.
    OSAL_NetAddress any{};
    any.type = OSAL_NET_SOCK_UDP;
    ASSERT_EQ(OSAL_netBindSocket(&id, &any), OSAL_SUCCESS);
    HostPeer peer;
    peer.send_to(port_of(id), "x", 1);
    char buf[4];
    OSAL_Int32 size = sizeof buf;
    // Copied for its type: the caller's record has to say which form the sender's address is
    // written in.
    OSAL_NetAddress from = any;
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(OSAL_netNtohs(from.port), peer.port());
}

TEST_F(NetTest, BindRefusesBadIdentifiersAndRecords)
{
    OSAL_NetAddress local = loopback(OSAL_NET_SOCK_UDP);
    OSAL_NetSockId none = -1;
    EXPECT_EQ(OSAL_netBindSocket(&none, &local), OSAL_FAIL);
    OSAL_NetSockId id = -1;
    ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_netBindSocket(&id, nullptr), OSAL_FAIL);
    EXPECT_EQ(OSAL_netBindSocket(nullptr, &local), OSAL_FAIL);
    // Descriptor 0 is not negative, so the sign does not rule it out; the bind has to find out
    // that no socket is behind it.
    OSAL_NetSockId stdin_id = 0;
    EXPECT_EQ(OSAL_netBindSocket(&stdin_id, &local), OSAL_FAIL) << "not a socket";
    OSAL_netCloseSocket(&id);
    // The id still holds its old number after the close, so this refusal comes from the descriptor
    // being closed, not from a negative id.
    EXPECT_EQ(OSAL_netBindSocket(&id, &local), OSAL_FAIL) << "closed";
}

TEST_F(NetTest, HeldPortIsBoundAgainOnlyWhenBothSocketsReuse)
{
    const struct {
        OSAL_Int32 reuse;  // 0: option not set
        // With 2 the option call succeeds but leaves SO_REUSEADDR off, so the second bind fails as
        // if the option had never been set. Only exactly 1 switches it on.
        OSAL_Status second;
    } cases[] = {{0, OSAL_FAIL}, {1, OSAL_SUCCESS}, {2, OSAL_FAIL}};
    for (const auto &c : cases) {
        OSAL_NetSockId first = -1, second = -1;
        ASSERT_EQ(OSAL_netSocket(&first, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
        ASSERT_EQ(OSAL_netSocket(&second, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
        if (c.reuse) {
            // Set on both sockets before either is bound, since the host lets two UDP sockets
            // share a port only if both have SO_REUSEADDR.
            EXPECT_EQ(OSAL_netSetSocketOptions(&first, OSAL_NET_SOCK_REUSE, c.reuse), OSAL_SUCCESS);
            EXPECT_EQ(OSAL_netSetSocketOptions(&second, OSAL_NET_SOCK_REUSE, c.reuse), OSAL_SUCCESS);
            EXPECT_EQ(host_option(first, SOL_SOCKET, SO_REUSEADDR), c.reuse == 1 ? 1 : 0) << c.reuse;
        }
        OSAL_NetAddress local = loopback(OSAL_NET_SOCK_UDP);
        ASSERT_EQ(OSAL_netBindSocket(&first, &local), OSAL_SUCCESS);
        // The first bind used port 0, so the port it was given is copied into the address to make
        // the second bind ask for the very same one.
        local.port = OSAL_netHtons(static_cast<OSAL_Uint16>(port_of(first)));
        EXPECT_EQ(OSAL_netBindSocket(&second, &local), c.second) << "reuse " << c.reuse;
        OSAL_netCloseSocket(&first);
        OSAL_netCloseSocket(&second);
    }
}

TEST_F(NetTest, NonBlockingSwitchIsOnOnlyForOne)
{
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    // If the non-blocking switch had no effect, the receive on the empty socket would wait
    // forever; the watchdog ends it.
    Watchdog watchdog(process->task());
    // Each round switches the mode on first, so the value under test, 0 or 2, really has something
    // to switch off.
    for (OSAL_Int32 off : {0, 2}) {
        ASSERT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_SOCK_NONBLOCKING, 1), OSAL_SUCCESS);
        char buf[8];
        OSAL_Int32 size = sizeof buf;
        // Port 9 is only a marker: it is still there afterwards if the receive did not write to
        // the record.
        OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP, 9);
        EXPECT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
        EXPECT_EQ(size, -target::kEAGAIN) << "the MIPS EAGAIN";
        EXPECT_EQ(OSAL_netNtohs(from.port), 9) << "record untouched";

        ASSERT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_SOCK_NONBLOCKING, off), OSAL_SUCCESS);
        // 4 is the length of "late". Had the socket stayed non-blocking, the receive would have
        // returned -EAGAIN before the peer sent anything.
        EXPECT_EQ(receive_while_peer_waits(id), 4) << "value " << off << " blocks again";
    }
}

TEST_F(NetTest, UnknownOptionsFailAndLeaveThePortFree)
{
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    int port = port_of(id);
    for (OSAL_Int32 option : {0, 4})
        EXPECT_EQ(OSAL_netSetSocketOptions(&id, static_cast<OSAL_NetSockOpt>(option), 1), OSAL_FAIL) << option;
    // The value passed above was 1, so an unknown option wrongly treated as reuse would show here.
    EXPECT_EQ(host_option(id, SOL_SOCKET, SO_REUSEADDR), 0);
    OSAL_NetSockId none = -1;
    EXPECT_EQ(OSAL_netSetSocketOptions(&none, OSAL_NET_SOCK_REUSE, 1), OSAL_FAIL);
    EXPECT_EQ(OSAL_netSetSocketOptions(nullptr, OSAL_NET_SOCK_REUSE, 1), OSAL_FAIL);

    OSAL_netCloseSocket(&id);
    OSAL_NetSockId again = -1;
    ASSERT_EQ(OSAL_netSocket(&again, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    OSAL_NetAddress local = loopback(OSAL_NET_SOCK_UDP, static_cast<std::uint16_t>(port));
    // Neither socket has reuse set, so this bind works only if the close really freed the port. A
    // reference kept by one of the failed option calls would hold the old socket open.
    EXPECT_EQ(OSAL_netBindSocket(&again, &local), OSAL_SUCCESS) << "the reference was released";
}

TEST_F(NetTest, TypeOfServiceReachesTheReceiver)
{
    HostPeer receiver;
    int on = 1;
    // Asks the host to hand over the type of service with each datagram. It is set before the
    // send, so that the datagram arrives with the value attached.
    ASSERT_EQ(setsockopt(receiver.fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    ASSERT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_IP_TOS, 0x10), OSAL_SUCCESS);
    OSAL_NetAddress to = loopback(OSAL_NET_SOCK_UDP, static_cast<std::uint16_t>(receiver.port()));
    OSAL_Int32 size = 3;
    ASSERT_EQ(OSAL_netSocketSendTo(&id, "tos", &size, &to), OSAL_SUCCESS);

    char data[8];
    // The CMSG macros read this buffer as cmsghdr records, so it needs their alignment.
    alignas(cmsghdr) char control[64];
    iovec piece{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &piece;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ASSERT_EQ(recvmsg(receiver.fd, &msg, 0), 3);
    // Stays -1 if no control message carries the type of service, so a missing value cannot pass
    // for 0x10.
    int tos = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
            tos = *reinterpret_cast<unsigned char *>(CMSG_DATA(c));
    EXPECT_EQ(tos, 0x10);
}

using NetDatagramTest = NetTypeTest;

TEST_P(NetDatagramTest, ArrivesWithTheSendersPortAndAddress)
{
    OSAL_NetSockType type = GetParam();
    SKIP_WITHOUT_IPV6(type);
    OSAL_NetSockId sender = bound(type), receiver = bound(type);
    OSAL_NetAddress to = loopback(type, static_cast<std::uint16_t>(port_of(receiver)));
    const char message[] = "datagram";
    // 9 bytes: the eight letters and the terminating zero. Sending the zero too lets the received
    // buffer be compared as a string.
    OSAL_Int32 size = sizeof message;
    ASSERT_EQ(OSAL_netSocketSendTo(&sender, message, &size, &to), OSAL_SUCCESS);
    EXPECT_EQ(size, static_cast<OSAL_Int32>(sizeof message));

    char buf[64] = {};
    // The same variable now gives the capacity, 64, and must come back as the 9 bytes that
    // arrived.
    size = sizeof buf;
    OSAL_NetAddress from{};
    from.type = type;
    from.ipv4 = 0xdeadbeef;  // the other form's field stays as it is
    // A recognizable filling: for IPv4 the first byte must still be 0xee, and for IPv6 all 16 must
    // have become ::1.
    std::memset(from.ipv6, 0xee, sizeof from.ipv6);
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&receiver, buf, &size, &from), OSAL_SUCCESS);
    EXPECT_EQ(size, static_cast<OSAL_Int32>(sizeof message));
    EXPECT_STREQ(buf, message);
    EXPECT_EQ(OSAL_netNtohs(from.port), port_of(sender));
    EXPECT_EQ(from.type, type);
    if (is_ipv6(type)) {
        EXPECT_EQ(std::memcmp(from.ipv6, kLoopback6, 16), 0);
        EXPECT_EQ(from.ipv4, 0xdeadbeefu);
    } else {
        EXPECT_EQ(OSAL_netNtohl(from.ipv4), kLoopback4);
        EXPECT_EQ(from.ipv6[0], 0xee);
    }
}

// The alias gives this test a suite name of its own, so it runs for the two datagram types only
// and not for the stream types, which would need a connection.
INSTANTIATE_TEST_SUITE_P(EachFamily, NetDatagramTest, ::testing::Values(OSAL_NET_SOCK_UDP, OSAL_NET_SOCK_UDP_V6));

TEST_F(NetTest, ZeroLengthDatagram)
{
    OSAL_NetSockId sender = bound(OSAL_NET_SOCK_UDP), receiver = bound(OSAL_NET_SOCK_UDP);
    OSAL_NetAddress to = loopback(OSAL_NET_SOCK_UDP, static_cast<std::uint16_t>(port_of(receiver)));
    OSAL_Int32 size = 0;
    // A real address, so this covers the zero length alone; a null buffer with size 0 is covered
    // by the test of refused sends.
    char none = 0;
    EXPECT_EQ(OSAL_netSocketSendTo(&sender, &none, &size, &to), OSAL_SUCCESS);
    EXPECT_EQ(size, 0);
    char buf[4];
    size = sizeof buf;
    OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP);
    // Guards against a receive that takes an empty datagram for no datagram and goes on waiting.
    Watchdog watchdog(process->task());
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&receiver, buf, &size, &from), OSAL_SUCCESS);
    EXPECT_EQ(size, 0);
    // Size 0 alone could also mean that nothing was received; the sender's port shows that a
    // datagram did arrive.
    EXPECT_EQ(OSAL_netNtohs(from.port), port_of(sender));
}

TEST_F(NetTest, SendFailureShowsTheTargetCodeInTheSize)
{
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    OSAL_NetAddress to = loopback(OSAL_NET_SOCK_UDP, 9);
    // More than one UDP datagram can carry over IPv4 (65507 bytes), so the host refuses the send
    // whether or not anything listens on the port.
    std::vector<char> big(70000);
    OSAL_Int32 size = static_cast<OSAL_Int32>(big.size());
    EXPECT_EQ(OSAL_netSocketSendTo(&id, big.data(), &size, &to), OSAL_FAIL);
    // Unlike a receive, a failed send returns OSAL_FAIL, and the size changes from 70000 to the
    // negated target error.
    EXPECT_EQ(size, -target::kEMSGSIZE);
}

// Each socket-layer call that the functions make fails by its name, as a
// system call does: the function fails as the target's error makes it, and
// the failed call did nothing (no port bound, no option set, nothing sent or
// taken).
TEST_F(NetTest, InjectedSocketLayerFailuresFailTheFunctions)
{
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP), fresh = -1;
    // Left unbound, so that the bind case can tell by port 0 that the failed call did nothing.
    ASSERT_EQ(OSAL_netSocket(&fresh, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    // A receive that should have failed and did not then cannot hang the test.
    ASSERT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_SOCK_NONBLOCKING, 1), OSAL_SUCCESS);
    HostPeer peer;
    OSAL_NetAddress to_peer = loopback(OSAL_NET_SOCK_UDP, static_cast<std::uint16_t>(peer.port()));
    OSAL_NetAddress any = loopback(OSAL_NET_SOCK_UDP);
    char buf[8];
    // Does not wait, and accepts only EAGAIN as proof of an empty queue; another error would not
    // count as nothing sent.
    auto peer_got_nothing = [&] { return recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT) < 0 && errno == EAGAIN; };
    struct Case {
        // The call to fail and the error it gives, with an optional number: in the last case :2
        // makes only the second call fail.
        const char *fault;
        std::function<void()> check;
    } cases[] = {
        {"sock_create:EMFILE",
         [&] {
             OSAL_NetSockId none = 5;
             EXPECT_EQ(OSAL_netSocket(&none, OSAL_NET_SOCK_UDP), OSAL_FAIL);
             EXPECT_EQ(none, -1);
         }},
        {"sockfd_lookup:EBADF",
         [&] { EXPECT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_SOCK_NONBLOCKING, 1), OSAL_FAIL); }},
        {"bind:EADDRINUSE",
         [&] {
             EXPECT_EQ(OSAL_netBindSocket(&fresh, &any), OSAL_FAIL);
             EXPECT_EQ(port_of(fresh), 0) << "not bound";
         }},
        {"setsockopt:EINVAL",
         [&] {
             EXPECT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_IP_TOS, 16), OSAL_FAIL);
             // The refused call asked for 16, so the default 0 shows that the option never reached
             // the host socket.
             EXPECT_EQ(host_option(id, IPPROTO_IP, IP_TOS), 0);
         }},
        {"sock_setsockopt:ENOPROTOOPT",
         [&] {
             EXPECT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_SOCK_REUSE, 1), OSAL_FAIL);
             EXPECT_EQ(host_option(id, SOL_SOCKET, SO_REUSEADDR), 0);
         }},
        {"sock_sendmsg:ENOBUFS",
         [&] {
             OSAL_Int32 size = 4;
             EXPECT_EQ(OSAL_netSocketSendTo(&id, "data", &size, &to_peer), OSAL_FAIL);
             EXPECT_EQ(size, -target::kENOBUFS);
             EXPECT_TRUE(peer_got_nothing());
         }},
        {"sock_recvmsg:EAGAIN",
         [&] {
             // Queued before the receive, so -EAGAIN can only come from the injected failure and
             // not from an empty socket.
             peer.send_to(port_of(id), "kept", 4);
             OSAL_Int32 size = sizeof buf;
             OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP);
             EXPECT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
             EXPECT_EQ(size, -target::kEAGAIN);
             // Lifted here rather than at the end of the loop, so that the second receive reaches
             // the socket and finds the datagram.
             hostk::syscall_fail_clear();
             size = sizeof buf;
             EXPECT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
             EXPECT_EQ(size, 4) << "the datagram was left where it was";
         }},
        {"sock_sendmsg:EPERM:2",
         [&] {
             for (const char *data : {"one!", "two!", "six!"}) {
                 OSAL_Int32 size = 4;
                 EXPECT_EQ(OSAL_netSocketSendTo(&id, data, &size, &to_peer),
                           data[1] == 'w' ? OSAL_FAIL : OSAL_SUCCESS)
                     << data << ": the second only";
             }
             EXPECT_EQ(recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT), 4);
             EXPECT_EQ(recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT), 4);
             // Both receives fill the same buffer. "one!" came first and was overwritten, so this
             // checks that the second datagram is the third one sent.
             EXPECT_EQ(std::string(buf, 4), "six!");
             EXPECT_TRUE(peer_got_nothing());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // Set only after the sockets and the peer are ready, so the failure cannot hit the setup.
        // It is cleared after each check so that the next case starts without it.
        ASSERT_TRUE(hostk::syscall_fail_parse(c.fault));
        c.check();
        hostk::syscall_fail_clear();
    }
    OSAL_netCloseSocket(&fresh);
    OSAL_netCloseSocket(&id);
}

TEST_F(NetTest, BlockingReceiveWaitsForADatagram)
{
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    // No option is set here, so this also shows that a new socket blocks by default.
    EXPECT_EQ(receive_while_peer_waits(id), 4);
}

TEST_F(NetTest, DatagramIsCutToTheBuffer)
{
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    HostPeer peer;
    char message[100];
    std::memset(message, 'm', sizeof message);
    peer.send_to(port_of(id), message, sizeof message);
    char buf[10];
    OSAL_Int32 size = sizeof buf;
    OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP);
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
    // The size reports what was stored, 10, and not the 100 bytes sent, so the caller is not told
    // that the datagram was cut.
    EXPECT_EQ(size, 10);
    // With nothing left to read a blocking receive would wait, so the socket is switched to answer
    // -EAGAIN instead.
    ASSERT_EQ(OSAL_netSetSocketOptions(&id, OSAL_NET_SOCK_NONBLOCKING, 1), OSAL_SUCCESS);
    size = sizeof buf;
    Watchdog watchdog(process->task());
    EXPECT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
    EXPECT_EQ(size, -target::kEAGAIN) << "the rest of the datagram is gone";
}

TEST_F(NetTest, RefusedReceiveLeavesSizeRecordAndDataAlone)
{
    OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
    int port = port_of(id);
    HostPeer peer;
    // Waiting in the queue before the refused calls, so that any of them that still reached the
    // socket would take it and be found out below.
    peer.send_to(port, "kept", 4);
    char buf[8];
    OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP, 7);
    OSAL_NetSockId none = -1;
    const struct {
        const char *what;
        const OSAL_NetSockId *id;
        void *buf;
        OSAL_Int32 size;
        bool size_given, from_given;
    } cases[] = {
        {"null buffer", &id, nullptr, 8, true, true},     {"identifier -1", &none, buf, 8, true, true},
        {"null identifier", nullptr, buf, 8, true, true}, {"null size", &id, buf, 8, false, true},
        {"null record", &id, buf, 8, true, false},        {"negative size", &id, buf, -1, true, true},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so a changed size shows up in its own case and is not
        // carried into the next.
        OSAL_Int32 size = c.size;
        EXPECT_EQ(OSAL_netSocketReceiveFrom(c.id, c.buf, c.size_given ? &size : nullptr, c.from_given ? &from : nullptr),
                  OSAL_FAIL)
            << c.what;
        EXPECT_EQ(size, c.size) << c.what;
        EXPECT_EQ(OSAL_netNtohs(from.port), 7) << c.what;
    }
    OSAL_Int32 size = sizeof buf;
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
    // The same socket and record work once all arguments are good, so the refusals above came from
    // the bad argument in each case.
    EXPECT_EQ(size, 4) << "the datagram was still there";

    OSAL_netCloseSocket(&id);
    OSAL_NetSockId again = -1;
    ASSERT_EQ(OSAL_netSocket(&again, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    OSAL_NetAddress local = loopback(OSAL_NET_SOCK_UDP, static_cast<std::uint16_t>(port));
    // Closing frees the port only if none of the refused calls kept a reference to the socket, so
    // a leaked one would make this bind fail.
    EXPECT_EQ(OSAL_netBindSocket(&again, &local), OSAL_SUCCESS) << "every reference was released";
}

// The layer takes the size as an unsigned length: a negative one would send
// gigabytes past the caller's buffer, and a null buffer with a size would
// be read from address 0. Both are refused before the lookup, as every
// missing argument is, with the size untouched and nothing sent. A zero
// size with a null buffer is the layer's to answer: an empty datagram.
TEST_F(NetTest, RefusedSendLeavesTheSizeAloneAndSendsNothing)
{
    OSAL_NetSockId none = -1, id = bound(OSAL_NET_SOCK_UDP);
    HostPeer peer;
    OSAL_NetAddress to = loopback(OSAL_NET_SOCK_UDP, static_cast<std::uint16_t>(peer.port()));
    const struct {
        const char *what;
        const OSAL_NetSockId *id;
        const void *data;
        OSAL_Int32 size;
        bool size_given, to_given;
    } cases[] = {
        {"identifier -1", &none, "data", 4, true, true},   {"null identifier", nullptr, "data", 4, true, true},
        {"null size", &id, "data", 4, false, true},       {"null record", &id, "data", 4, true, false},
        {"negative size", &id, "data", -1, true, true},   {"most negative size", &id, "data", INT32_MIN, true, true},
        {"null buffer", &id, nullptr, 4, true, true},
    };
    ASSERT_TRUE(hostk::set_strace("-"));
    // Drops what the setup has logged, so the log holds only the refused sends when it is compared
    // as a whole.
    hostk::clear_log();
    for (const auto &c : cases) {
        OSAL_Int32 size = c.size;
        EXPECT_EQ(OSAL_netSocketSendTo(c.id, c.data, c.size_given ? &size : nullptr, c.to_given ? &to : nullptr),
                  OSAL_FAIL)
            << c.what;
        EXPECT_EQ(size, c.size) << c.what;
    }
    EXPECT_EQ(kernel_log(), "[kernel] sockfd_lookup(-1, [-EBADF]) = NULL\n")
        << "no system call and no send: only the identifier -1 is looked up";
    OSAL_Int32 size = 0;
    EXPECT_EQ(OSAL_netSocketSendTo(&id, nullptr, &size, &to), OSAL_SUCCESS);
    EXPECT_EQ(size, 0);
    char buf[8];
    // The peer's queue is read in order, so a stray datagram from a refused send would come out
    // here with its own size instead of 0.
    EXPECT_EQ(recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT), 0) << "the empty datagram, and nothing before it";
    EXPECT_EQ(recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT), -1);
}

TEST_F(NetTest, Ipv6SocketWithAnIpv4RecordStaysInsideTheStructure)
{
    SKIP_WITHOUT_IPV6(OSAL_NET_SOCK_UDP_V6);
    OSAL_NetSockId sender = bound(OSAL_NET_SOCK_UDP_V6), receiver = bound(OSAL_NET_SOCK_UDP_V6);
    OSAL_NetAddress to = loopback(OSAL_NET_SOCK_UDP_V6, static_cast<std::uint16_t>(port_of(receiver)));
    OSAL_Int32 size = 2;
    ASSERT_EQ(OSAL_netSocketSendTo(&sender, "v6", &size, &to), OSAL_SUCCESS);
    char buf[8];
    size = sizeof buf;
    // The sender's address is an IPv6 one and needs 16 bytes, while this record has the IPv4 form.
    // Only the port is checked afterwards, not the address fields.
    OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP);  // the IPv4 form
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&receiver, buf, &size, &from), OSAL_SUCCESS);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(OSAL_netNtohs(from.port), port_of(sender)) << "the port lies where both forms have it";
}

// The module cannot connect; the host socket behind id can: connects it to
// a new listener on the loopback and returns the accepted peer (or -1).
int connect_stream(OSAL_NetSockId id)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    // Bound to port 0, so getsockname has to put the chosen port into local before the connect
    // below can use it.
    if (bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        close(listener);
        return -1;
    }
    int host = hostk::net::socket_host_fd(id);
    // The result is not looked at, because a non-blocking descriptor reports a connection still in
    // progress. The poll below waits up to 20 seconds for it to become writable.
    connect(host, reinterpret_cast<sockaddr *>(&local), sizeof local);
    pollfd writable{host, POLLOUT, 0};
    int peer = poll(&writable, 1, 20000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    // The accepted connection does not depend on the listener, so closing that here is harmless.
    // The caller owns the returned descriptor and closes it.
    close(listener);
    return peer;
}

TEST_F(NetTest, StreamReceiveLeavesTheRecordUnchanged)
{
    OSAL_NetSockId id = -1;
    ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_TCP), OSAL_SUCCESS);
    char buf[8];
    OSAL_NetAddress from = loopback(OSAL_NET_SOCK_TCP, 7);
    OSAL_Int32 size = sizeof buf;
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
    // The failure shows only in the size; the call itself succeeded, as it does for datagram
    // sockets.
    EXPECT_EQ(size, -target::kENOTCONN) << "not connected: the MIPS number";

    int peer = connect_stream(id);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "abc", 3), 3);

    size = sizeof buf;
    ASSERT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
    EXPECT_EQ(size, 3);
    // A stream receive reports no sender, so port 7 and the address are still what the test put
    // there, not the peer's.
    EXPECT_EQ(OSAL_netNtohs(from.port), 7);
    EXPECT_EQ(OSAL_netNtohl(from.ipv4), kLoopback4);
    close(peer);
    OSAL_netCloseSocket(&id);
}

// A stream is never cut: what does not fit the buffer stays for the next
// receive.
TEST_F(NetTest, StreamLongerThanTheBufferComesInTurnsWithNothingLost)
{
    OSAL_NetSockId id = -1;
    ASSERT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_TCP), OSAL_SUCCESS);
    int peer = connect_stream(id);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "0123456789", 10), 10);
    // Waits for the data on the host socket first, so a receive below does not depend on how
    // quickly the bytes arrive.
    pollfd readable{hostk::net::socket_host_fd(id), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 20000), 1);

    std::string received;
    // With a 4-byte buffer the ten bytes need at least three receives, such as 4, 4 and 2. The
    // loop goes by the total, since a stream may hand over fewer bytes at a time.
    while (received.size() < 10) {
        char buf[4];
        OSAL_NetAddress from = loopback(OSAL_NET_SOCK_TCP);
        OSAL_Int32 size = sizeof buf;
        ASSERT_EQ(OSAL_netSocketReceiveFrom(&id, buf, &size, &from), OSAL_SUCCESS);
        // Also keeps the loop finite: a size of 0 (end of stream) or a negative error would never
        // bring the total to 10.
        ASSERT_GT(size, 0) << "after " << received;
        ASSERT_LE(size, static_cast<OSAL_Int32>(sizeof buf));
        received.append(buf, static_cast<std::size_t>(size));
    }
    EXPECT_EQ(received, "0123456789");
    close(peer);
    OSAL_netCloseSocket(&id);
}

// A receiver blocked in its own process is killed: the receive returns, and
// the socket can be closed and its port bound again.
TEST_F(NetTest, KilledReceiverReturnsAndFreesItsPort)
{
    std::atomic<task_struct *> receiver_task{nullptr};
    std::atomic<int> port{0};
    OSAL_Status status = OSAL_FAIL;
    OSAL_Int32 size = 0;
    std::thread receiver([&] {
        // Gives this thread a process and task of its own, so the kill hits the receiver and not
        // the task that runs the test.
        hostk::UserProcess self("receiver");
        OSAL_NetSockId id = bound(OSAL_NET_SOCK_UDP);
        port = port_of(id);
        get_task_struct(self.task());  // the killer's reference, dropped after the join
        // Published only after the extra reference is taken, so the other thread never sees a task
        // that could vanish before it is killed.
        receiver_task = self.task();
        char buf[8];
        size = sizeof buf;
        OSAL_NetAddress from = loopback(OSAL_NET_SOCK_UDP);
        status = OSAL_netSocketReceiveFrom(&id, buf, &size, &from);
        OSAL_netCloseSocket(&id);
    });
    while (!receiver_task)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The signal is sent only once the receiver sleeps, so it interrupts a blocked receive rather
    // than arriving before the call.
    ASSERT_TRUE(wait_until_polling(receiver_task));
    force_sig(SIGKILL, receiver_task);
    // After the join the plain variables status and size can be read here without a race.
    receiver.join();
    put_task_struct(receiver_task);
    EXPECT_EQ(status, OSAL_SUCCESS) << "a failed receive is still a receive";
    EXPECT_EQ(size, -target::kERESTARTSYS) << "what a kernel caller sees on the target";

    OSAL_NetSockId again = -1;
    ASSERT_EQ(OSAL_netSocket(&again, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    OSAL_NetAddress local = loopback(OSAL_NET_SOCK_UDP, static_cast<std::uint16_t>(port.load()));
    // Binds the port that the killed receiver used, without reuse, so it works only if the
    // interrupted receive let go of the socket and the close freed it.
    EXPECT_EQ(OSAL_netBindSocket(&again, &local), OSAL_SUCCESS);
}

class NoIpv6Test : public NetTest {
protected:
    // Turns off IPv6 alone and leaves the other boot options at their defaults, so the hosted
    // kernel refuses these sockets even on a machine that has ::1.
    hostk::BootOptions boot_options() const override
    {
        hostk::BootOptions options;
        options.ipv6 = false;
        return options;
    }
};

TEST_F(NoIpv6Test, Ipv6SocketsCannotBeOpened)
{
    for (OSAL_NetSockType type : {OSAL_NET_SOCK_UDP_V6, OSAL_NET_SOCK_TCP_V6}) {
        OSAL_NetSockId id = 5;
        EXPECT_EQ(OSAL_netSocket(&id, type), OSAL_FAIL) << type;
        EXPECT_EQ(id, -1) << type;
    }
    OSAL_NetSockId id = -1;
    EXPECT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    // IPv4 still works, and it gets the first free number, so the refused opens left no descriptor
    // behind.
    EXPECT_EQ(id, 3);
}

}  // namespace
