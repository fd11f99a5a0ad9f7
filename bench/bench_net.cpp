// UDP over the loopback: a send and a receive of one datagram through OSAL
// sockets beside sendto and recvfrom on host sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "bench.hpp"

#include <osal.h>

namespace {

// Host byte order: both open() methods convert it before storing it in an address.
constexpr OSAL_Uint32 kLoopback = 0x7f000001;
constexpr int kFirstPort = 47100;
// With the first port at 47100 the search covers 47100 to 47499, which fits the 16-bit cast in
// OsalSocket::open().
constexpr int kPortsTried = 400;

// An OSAL UDP socket bound to a free loopback port (the OSAL cannot ask
// the kernel which port it chose, so the suite looks for one).
struct OsalSocket {
    // Below zero means no socket, so the destructor closes nothing for an object that was never
    // opened.
    OSAL_NetSockId id = -1;
    OSAL_NetAddress address{};

    bool open()
    {
        if (OSAL_netSocket(&id, OSAL_NET_SOCK_UDP) != OSAL_SUCCESS)
            return false;
        address.type = OSAL_NET_SOCK_UDP;
        address.ipv4 = OSAL_netHtonl(kLoopback);
        // A failed bind moves on to the next port. On success, address keeps the port that worked,
        // and udp_osal sends to exactly that address.
        for (int port = kFirstPort; port < kFirstPort + kPortsTried; ++port) {
            address.port = OSAL_netHtons(static_cast<OSAL_Uint16>(port));
            if (OSAL_netBindSocket(&id, &address) == OSAL_SUCCESS)
                return true;
        }
        return false;
    }
    ~OsalSocket()
    {
        if (id >= 0)
            OSAL_netCloseSocket(&id);
    }
};

struct HostSocket {
    // Created with the object; a failure stays here as -1 until open() reports it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};

    bool open()
    {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        socklen_t length = sizeof address;
        // The port in address is still zero, so bind lets the kernel choose one. getsockname then
        // writes the chosen port back into address; without it udp_host would have no port to send
        // to. The && order keeps bind from running on a bad descriptor.
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    }
    ~HostSocket()
    {
        if (fd >= 0)
            close(fd);
    }
};

void udp_osal(benchmark::State &state)
{
    OSAL_Int32 bytes = static_cast<OSAL_Int32>(state.range(0));
    OsalSocket from, to;
    if (!from.open() || !to.open()) {
        state.SkipWithError("no OSAL socket on the loopback");
        return;
    }
    // The receive buffer must stay larger than the largest registered size, 1400 bytes.
    std::vector<char> out(static_cast<std::size_t>(bytes), 'u'), in(2048);
    OSAL_NetAddress sender{};
    sender.type = OSAL_NET_SOCK_UDP;
    bool ok = true;
    for (auto _ : state) {
        // The calls take the size by pointer, so it is set afresh before each one. For a 64-byte
        // figure it goes in as 64 for the send and as 2048 for the receive, and must then read 64.
        OSAL_Int32 size = bytes;
        ok &= OSAL_netSocketSendTo(&from.id, out.data(), &size, &to.address) == OSAL_SUCCESS;
        size = static_cast<OSAL_Int32>(in.size());
        OSAL_netSocketReceiveFrom(&to.id, in.data(), &size, &sender);
        ok &= size == bytes;
    }
    // Failures are only gathered in the timed loop and reported here, so that the loop stays
    // short.
    if (!ok)
        state.SkipWithError("a datagram went astray");
    bench::goal_at_most(state, 1.15);
}

void udp_host(benchmark::State &state)
{
    std::size_t bytes = static_cast<std::size_t>(state.range(0));
    HostSocket from, to;
    if (!from.open() || !to.open()) {
        state.SkipWithError("no host socket on the loopback");
        return;
    }
    std::vector<char> out(bytes, 'u'), in(2048);
    bool ok = true;
    for (auto _ : state) {
        ok &= sendto(from.fd, out.data(), bytes, 0, reinterpret_cast<const sockaddr *>(&to.address),
                     sizeof to.address) == static_cast<ssize_t>(bytes);
        // A fresh length per call, since recvfrom overwrites it with the size of the sender's
        // address.
        sockaddr_in sender;
        socklen_t length = sizeof sender;
        ok &= recvfrom(to.fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr *>(&sender), &length) ==
              static_cast<ssize_t>(bytes);
    }
    if (!ok)
        state.SkipWithError("a datagram went astray");
}

}  // namespace

// Both sides need the same sizes, or the figures find no partner.
OSAL_BENCH(udp_osal, "udp/osal")->ArgName("bytes")->Arg(64)->Arg(1400);
OSAL_BENCH(udp_host, "udp/host")->ArgName("bytes")->Arg(64)->Arg(1400);
