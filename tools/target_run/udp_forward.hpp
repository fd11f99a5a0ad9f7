// The guest's network with --udp-port: one UDP port of the host's 127.0.0.1
// forwarded to the guest, and nothing else.
//
// qemu's emulated network card is joined to target-run itself (qemu's
// "-netdev socket" over a socket pair: one Ethernet frame per datagram).
// target-run plays the guest's one neighbour, 10.0.2.2: it answers the
// guest's ARP requests for that address, hands each datagram that reaches
// 127.0.0.1:PORT on the host to the guest's 10.0.2.15:PORT, as sent from
// 10.0.2.2 and a port that stands for the host's sender, and sends what the
// guest sends to such a port back to that sender, from 127.0.0.1:PORT. Every
// other frame is dropped: the guest reaches nothing else (qemu's user-mode
// network, even restricted, lets the guest reach the host's loopback on every
// port, and in its restricted form drops the guest's UDP answers).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <netinet/in.h>
#include <string>

namespace target_run {

class UdpForward {
public:
    UdpForward() = default;
    UdpForward(const UdpForward &) = delete;
    UdpForward &operator=(const UdpForward &) = delete;
    ~UdpForward();

    // Binds 127.0.0.1:port and makes the socket pair; false with a message.
    bool open(std::uint16_t port, std::string &problem);
    // The socket pair's end for qemu (inherited: not close-on-exec), and
    // the one argument of "-netdev" that names it.
    int qemu_end() const { return qemu_end_; }
    std::string netdev(const std::string &id) const;
    // Once qemu has its copy.
    void close_qemu_end();

    int frames_fd() const { return frames_; }   // frames from the guest
    int host_fd() const { return host_; }       // datagrams from the host
    void take_frames();
    void take_datagrams();

    static constexpr const char *kGuestAddress = "10.0.2.15";
    static constexpr const char *kGuestNetmask = "255.255.255.0";
    static constexpr const char *kGuestMac = "52:54:00:12:34:56";

private:
    void on_arp(const std::uint8_t *frame, std::size_t length);
    void on_ipv4(const std::uint8_t *frame, std::size_t length);
    void send_frame(const std::uint8_t *frame, std::size_t length);
    // The port of 10.0.2.2 that stands for a sender of the host; 0 when
    // there are too many senders.
    std::uint16_t port_for(const sockaddr_in &sender);

    std::uint16_t port_ = 0;
    int host_ = -1;
    int frames_ = -1;
    int qemu_end_ = -1;
    std::uint16_t next_ip_id_ = 1;
    std::map<std::uint16_t, sockaddr_in> senders_;  // by the port that stands for each
};

}  // namespace target_run
