#include "udp_forward.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace target_run {

namespace {

using Mac = std::array<std::uint8_t, 6>;

// Frames to the guest are addressed to this without asking by ARP, so the guest's card must have
// this very address.
constexpr Mac kGuestMacBytes = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
// The neighbour's, as qemu's own user-mode network has it.
constexpr Mac kNeighbourMac = {0x52, 0x55, 0x0a, 0x00, 0x02, 0x02};
constexpr std::uint32_t kNeighbour = 0x0a000202;  // 10.0.2.2
constexpr std::uint32_t kGuest = 0x0a00020f;      // 10.0.2.15

constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kMtu = 1500;
// The largest datagram that fits one frame: no fragments either way.
constexpr std::size_t kLargestDatagram = kMtu - kIpv4Header - kUdpHeader;
constexpr std::uint16_t kTypeIpv4 = 0x0800;
constexpr std::uint16_t kTypeArp = 0x0806;
constexpr std::uint8_t kProtocolUdp = 17;
// Senders of the host told apart; datagrams of any more are dropped.
constexpr std::size_t kMostSenders = 4096;

std::uint16_t get16(const std::uint8_t *at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

std::uint32_t get32(const std::uint8_t *at)
{
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

void put16(std::uint8_t *at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t *at, std::uint32_t value)
{
    put16(at, value >> 16);
    put16(at + 2, value);
}

// The Internet checksum's running sum over bytes.
std::uint32_t sum16(const std::uint8_t *bytes, std::size_t length, std::uint32_t sum = 0)
{
    // An odd last byte counts as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402.
    // When sums are chained, only the last piece may therefore have an odd length.
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += get16(bytes + i);
    if (length % 2)
        sum += static_cast<std::uint32_t>(bytes[length - 1]) << 8;
    return sum;
}

std::uint16_t fold(std::uint32_t sum)
{
    // One pass may carry again: 0x1ffff becomes 0x10000, then 1, and the result is its complement
    // 0xfffe.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void put_ethernet(std::uint8_t *frame, const Mac &to, const Mac &from, std::uint16_t type)
{
    std::memcpy(frame, to.data(), 6);
    std::memcpy(frame + 6, from.data(), 6);
    put16(frame + 12, type);
}

}  // namespace

UdpForward::~UdpForward()
{
    for (int fd : {host_, frames_, qemu_end_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool UdpForward::open(std::uint16_t port, std::string &problem)
{
    port_ = port;
    host_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (host_ < 0 || ::bind(host_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        problem = "cannot bind UDP 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    int pair[2];
    // Datagram sockets keep message boundaries, so one send is one whole frame and no length
    // prefix is needed.
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
        problem = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    frames_ = pair[0];
    qemu_end_ = pair[1];
    // Only this end is closed on exec; qemu_end_ stays inheritable because qemu is told its
    // number.
    fcntl(frames_, F_SETFD, FD_CLOEXEC);
    fcntl(frames_, F_SETFL, O_NONBLOCK);
    return true;
}

// The text holds the descriptor's number, so it must be made before close_qemu_end, which leaves
// -1.
std::string UdpForward::netdev(const std::string &id) const
{
    return "socket,id=" + id + ",fd=" + std::to_string(qemu_end_);
}

void UdpForward::close_qemu_end()
{
    if (qemu_end_ >= 0)
        ::close(qemu_end_);
    // The -1 makes a second call harmless and keeps the destructor from closing a number that may
    // be in use again.
    qemu_end_ = -1;
}

void UdpForward::send_frame(const std::uint8_t *frame, std::size_t length)
{
    // A lost frame is a lost datagram, as on any network.
    [[maybe_unused]] ssize_t sent = ::send(frames_, frame, length, MSG_DONTWAIT);
}

void UdpForward::take_frames()
{
    std::uint8_t frame[2048];
    ssize_t got;
    while ((got = ::recv(frames_, frame, sizeof frame, MSG_DONTWAIT)) > 0) {
        std::size_t length = static_cast<std::size_t>(got);
        if (length < kEthernetHeader)
            continue;
        std::uint16_t type = get16(frame + 12);
        if (type == kTypeArp)
            on_arp(frame, length);
        else if (type == kTypeIpv4)
            on_ipv4(frame, length);
    }
}

// Answers "who has 10.0.2.2" (Ethernet, IPv4) and nothing else.
void UdpForward::on_arp(const std::uint8_t *frame, std::size_t length)
{
    const std::uint8_t *arp = frame + kEthernetHeader;
    // The 28 bytes are a whole ARP body for these address sizes; operation 1 is a request, and the
    // address asked for lies at offset 24.
    if (length < kEthernetHeader + 28 || get16(arp) != 1 || get16(arp + 2) != kTypeIpv4 ||
        arp[4] != 6 || arp[5] != 4 || get16(arp + 6) != 1 || get32(arp + 24) != kNeighbour)
        return;
    Mac asker;
    std::memcpy(asker.data(), arp + 8, 6);
    // Header and body take 14 + 28 = 42 bytes; the zeros after them pad to Ethernet's minimum of
    // 60 without the frame check sequence.
    std::uint8_t reply[60] = {};
    put_ethernet(reply, asker, kNeighbourMac, kTypeArp);
    std::uint8_t *answer = reply + kEthernetHeader;
    put16(answer, 1);
    put16(answer + 2, kTypeIpv4);
    answer[4] = 6;
    answer[5] = 4;
    put16(answer + 6, 2);
    std::memcpy(answer + 8, kNeighbourMac.data(), 6);
    put32(answer + 14, kNeighbour);
    std::memcpy(answer + 18, arp + 8, 10);  // the asker's hardware and protocol address
    send_frame(reply, sizeof reply);
}

// A datagram of the guest's to 10.0.2.2 goes to the host sender that the
// destination port stands for.
void UdpForward::on_ipv4(const std::uint8_t *frame, std::size_t length)
{
    const std::uint8_t *ip = frame + kEthernetHeader;
    std::size_t available = length - kEthernetHeader;
    if (available < kIpv4Header || ip[0] >> 4 != 4)
        return;
    // The low four bits count 32-bit words: 5 means 20 bytes, more means options, which are
    // skipped.
    std::size_t header = static_cast<std::size_t>(ip[0] & 0xf) * 4;
    // The length comes from the packet, not the frame, since short frames are padded: one byte of
    // payload makes total 29, but a 60-byte frame has 46 available.
    std::size_t total = get16(ip + 2);
    // The mask leaves out 0x4000, "don't fragment", which whole packets may carry.
    bool fragment = (get16(ip + 6) & 0x3fff) != 0;  // more fragments, or an offset
    if (header < kIpv4Header || total > available || total < header + kUdpHeader || fragment ||
        ip[9] != kProtocolUdp || get32(ip + 16) != kNeighbour)
        return;
    const std::uint8_t *udp = ip + header;
    std::size_t udp_length = get16(udp + 4);
    if (udp_length < kUdpHeader || udp_length > total - header)
        return;
    // The guest can only answer: a port not yet given to a host sender has no entry, and the
    // datagram is dropped.
    auto sender = senders_.find(get16(udp + 2));
    if (sender == senders_.end())
        return;
    [[maybe_unused]] ssize_t sent =
        ::sendto(host_, udp + kUdpHeader, udp_length - kUdpHeader, MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr *>(&sender->second), sizeof sender->second);
}

// Gives a known sender the same port again, so the guest sees one steady peer; 0 means the table
// is full.
std::uint16_t UdpForward::port_for(const sockaddr_in &sender)
{
    for (const auto &[port, known] : senders_) {
        if (known.sin_addr.s_addr == sender.sin_addr.s_addr && known.sin_port == sender.sin_port)
            return port;
    }
    if (senders_.size() >= kMostSenders)
        return 0;
    // The sender's own port where it is free, as qemu's forwarding does.
    std::uint16_t port = ntohs(sender.sin_port);
    while (port == 0 || senders_.count(port) != 0)
        port = static_cast<std::uint16_t>(port + 1);
    senders_[port] = sender;
    return port;
}

void UdpForward::take_datagrams()
{
    std::uint8_t frame[kEthernetHeader + kMtu];
    std::uint8_t *ip = frame + kEthernetHeader;
    std::uint8_t *udp = ip + kIpv4Header;
    std::uint8_t *payload = udp + kUdpHeader;
    // One byte more than fits: a datagram that is too large shows as such.
    std::vector<std::uint8_t> datagram(kLargestDatagram + 1);
    for (;;) {
        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        ssize_t got = ::recvfrom(host_, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&sender), &sender_length);
        // Zero is an empty datagram and is passed on; only a negative result, such as nothing
        // waiting, ends the loop.
        if (got < 0)
            return;
        std::size_t size = static_cast<std::size_t>(got);
        std::uint16_t from_port = port_for(sender);
        // Too large for one frame, it would need fragments: lost, as on a
        // link with this MTU.
        if (size > kLargestDatagram || from_port == 0)
            continue;
        // Clears what the previous datagram left: both checksum fields must be zero while summed,
        // and the padding is sent too.
        std::memset(frame, 0, sizeof frame);
        put_ethernet(frame, kGuestMacBytes, kNeighbourMac, kTypeIpv4);
        ip[0] = 0x45;
        put16(ip + 2, kIpv4Header + kUdpHeader + size);
        put16(ip + 4, next_ip_id_++);
        ip[8] = 64;
        ip[9] = kProtocolUdp;
        put32(ip + 12, kNeighbour);
        put32(ip + 16, kGuest);
        // Comes after the other header fields, since it covers them.
        put16(ip + 10, fold(sum16(ip, kIpv4Header)));
        put16(udp, from_port);
        // The guest's service must listen on the same port number as the one bound on the host.
        put16(udp + 2, port_);
        put16(udp + 4, kUdpHeader + size);
        std::memcpy(payload, datagram.data(), size);
        // The pseudo-header: addresses, protocol, length.
        std::uint32_t sum = sum16(ip + 12, 8, kProtocolUdp + kUdpHeader + size);
        std::uint16_t checksum = fold(sum16(udp, kUdpHeader + size, sum));
        // In UDP over IPv4 a zero field means "no checksum", so a computed zero is sent as its
        // ones' complement equal, 0xffff.
        put16(udp + 6, checksum == 0 ? 0xffff : checksum);
        std::size_t length = kEthernetHeader + kIpv4Header + kUdpHeader + size;
        // Payloads under 18 bytes fall short of the minimum and are padded from the cleared
        // buffer.
        send_frame(frame, length < 60 ? 60 : length);
    }
}

}  // namespace target_run
