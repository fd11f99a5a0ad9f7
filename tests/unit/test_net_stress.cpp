// Many datagrams over loopback between processes that send and receive at
// once: every datagram that arrives is whole and was sent successfully, and
// arrives once. UDP may lose datagrams; nothing else may go wrong.
// OSAL_STRESS_SCALE scales the count (for slow emulators and sanitizers).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "arch/mips/abi.hpp"
#include "kernel_fixture.hpp"
#include "net/host_socket.hpp"
#include <osal.h>

#include "linux/sched.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSenders = 4;
constexpr int kReceivers = 4;
// The total over all senders: at scale 1 each of the four sends 25000.
constexpr long kDatagrams = 100000;
// Datagrams a sender has in flight before it waits for the receivers; small
// enough that the receive buffers never overflow while receivers keep up.
constexpr long kWindow = 32;
// In host order; it is converted when put into an address and converted back before a comparison.
constexpr std::uint32_t kLoopback4 = 0x7f000001;
constexpr std::size_t kHeader = 12;  // sender, sequence, length
// The payload length is a remainder of 201, so at most 200, which makes 216 octets with header and
// checksum.
constexpr std::size_t kLargest = kHeader + 200 + 4;

// A scale of 0.1 gives 10000 in all and 2500 per sender. Text that is no number reads as 0 and,
// like a negative scale, counts as 1. A very small scale still leaves one datagram each.
long datagrams_per_sender()
{
    double scale = 1.0;
    if (const char *text = std::getenv("OSAL_STRESS_SCALE"))
        scale = std::strtod(text, nullptr);
    long total = static_cast<long>(kDatagrams * (scale > 0 ? scale : 1.0));
    return total / kSenders > 0 ? total / kSenders : 1;
}

// Multiplying after each octet makes the position count, so swapped octets change the sum as well
// as altered ones. The arithmetic is unsigned and wraps by definition.
std::uint32_t checksum(const unsigned char *data, std::size_t size)
{
    std::uint32_t sum = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        sum = (sum ^ data[i]) * 16777619u;
    return sum;
}

// Stored in the host's order, which is enough as both ends run in this program. The copy allows
// any alignment, needed since the checksum's offset varies with the payload.
void put32(unsigned char *at, std::uint32_t value) { std::memcpy(at, &value, 4); }
std::uint32_t get32(const unsigned char *at)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Header, a payload that depends on sender and sequence, checksum last.
std::size_t build(unsigned char *out, std::uint32_t sender, std::uint32_t seq)
{
    // Sender 1 with sequence 1 gives 7950 % 201 = 111 payload octets and a size of 127. Sender 0
    // with sequence 0 has no payload: its 16 octets are the least that take accepts.
    std::size_t size = kHeader + (seq * 7919u + sender * 31u) % 201u + 4;
    put32(out, sender);
    put32(out + 4, seq);
    put32(out + 8, static_cast<std::uint32_t>(size));
    for (std::size_t i = kHeader; i < size - 4; ++i)
        out[i] = static_cast<unsigned char>(seq * 13u + sender * 7u + i);
    // Written last because it covers the header and the length as well as the payload.
    put32(out + size - 4, checksum(out, size - 4));
    return size;
}

OSAL_NetAddress loopback(std::uint16_t port)
{
    OSAL_NetAddress address{};
    address.type = OSAL_NET_SOCK_UDP;
    address.ipv4 = OSAL_netHtonl(kLoopback4);
    address.port = OSAL_netHtons(port);
    return address;
}

OSAL_NetSockId bound_socket()
{
    OSAL_NetSockId id = -1;
    EXPECT_EQ(OSAL_netSocket(&id, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
    OSAL_NetAddress local = loopback(0);
    EXPECT_EQ(OSAL_netBindSocket(&id, &local), OSAL_SUCCESS);
    return id;
}

// The state shared by the test and its threads. sent and seen are indexed by sender and sequence
// and compared after the joins; arrived_from is read while running, since pace uses it to hold a
// sender back.
struct Shared {
    explicit Shared(long per_sender) : per_sender(per_sender)
    {
        for (int s = 0; s < kSenders; ++s) {
            sent[s] = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(per_sender));
            seen[s] = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(per_sender));
        }
    }
    const long per_sender;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(240);
    std::atomic<int> sender_ports[kSenders] = {};
    std::atomic<int> receiver_ports[kReceivers] = {};
    std::atomic<task_struct *> receiver_tasks[kReceivers] = {};
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::unique_ptr<std::atomic<std::uint8_t>[]> sent[kSenders];  // 1: the send succeeded
    std::unique_ptr<std::atomic<std::uint8_t>[]> seen[kSenders];  // times received
    std::atomic<long> arrived_from[kSenders] = {};
    std::atomic<long> arrived{0}, corrupt{0}, failed_sends{0}, odd_receives{0};
    std::atomic<bool> timed_out{false};
};

// Threads publish their ports, and receivers their tasks, before they count themselves here. The
// test sets go once all eight have done so, so no sender reads a receiver's port too early and
// take finds every sender's port.
void wait_for_go(Shared &shared)
{
    shared.started.fetch_add(1);
    while (!shared.go.load())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Checks one datagram; counts it if it is whole and known.
void take(Shared &shared, const unsigned char *data, OSAL_Int32 size, const OSAL_NetAddress &from)
{
    // The size is tested first because the reads after it need a full header and checksum; a
    // shorter datagram never gets that far.
    if (size < static_cast<OSAL_Int32>(kHeader + 4) || get32(data + 8) != static_cast<std::uint32_t>(size) ||
        get32(data + size - 4) != checksum(data, static_cast<std::size_t>(size) - 4)) {
        shared.corrupt.fetch_add(1);
        return;
    }
    std::uint32_t sender = get32(data), seq = get32(data + 4);
    // The bounds come before the lookup of the port and guard the array indexes below: a matching
    // checksum alone does not prove that sender and sequence are in range.
    if (sender >= kSenders || seq >= static_cast<std::uint32_t>(shared.per_sender) ||
        OSAL_netNtohs(from.port) != shared.sender_ports[sender].load() || OSAL_netNtohl(from.ipv4) != kLoopback4) {
        shared.corrupt.fetch_add(1);
        return;
    }
    shared.seen[sender][seq].fetch_add(1);
    shared.arrived_from[sender].fetch_add(1);
    shared.arrived.fetch_add(1);
}

// Receives until killed.
void receiver(Shared &shared, int index)
{
    hostk::UserProcess self("receiver");
    OSAL_NetSockId id = bound_socket();
    shared.receiver_ports[index] = hostk::net::host_local_port(hostk::net::socket_host_fd(id));
    get_task_struct(self.task());  // the killer's reference, dropped after the join
    // Published only after the reference was taken, so the pointer stays valid for the killer even
    // if this thread ends first.
    shared.receiver_tasks[index] = self.task();
    wait_for_go(shared);
    unsigned char buf[kLargest + 64];
    for (;;) {
        // The call reads the room from size and writes the count or a negative code into it, so it
        // is set afresh each round.
        OSAL_Int32 size = sizeof buf;
        OSAL_NetAddress from = loopback(0);
        if (OSAL_netSocketReceiveFrom(&id, buf, &size, &from) != OSAL_SUCCESS) {
            shared.odd_receives.fetch_add(1);
            break;
        }
        // The call returns OSAL_SUCCESS even when a signal ends it, and the code arrives in size.
        // This one is the expected end; other negative sizes count as odd.
        if (size == -target::kERESTARTSYS)
            break;
        if (size < 0) {
            shared.odd_receives.fetch_add(1);
            break;
        }
        take(shared, buf, size, from);
    }
    OSAL_netCloseSocket(&id);
}

// Keeps at most kWindow datagrams in flight; when the receivers fall silent
// for a while, what is in flight is taken as lost.
void pace(Shared &shared, int index, long sent_so_far, long *forgiven)
{
    Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(20);
    while (sent_so_far - shared.arrived_from[index].load() - *forgiven > kWindow) {
        // With 100 sent and 60 arrived, 40 are in flight, more than 32, so the sender waits. After
        // 20 ms those 40 are forgiven and the count starts again from zero; otherwise lost
        // datagrams would fill the window for good.
        if (Clock::now() > give_up) {
            *forgiven = sent_so_far - shared.arrived_from[index].load();
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void sender(Shared &shared, int index)
{
    hostk::UserProcess self("sender");
    OSAL_NetSockId id = bound_socket();
    shared.sender_ports[index] = hostk::net::host_local_port(hostk::net::socket_host_fd(id));
    wait_for_go(shared);
    unsigned char buf[kLargest];
    long forgiven = 0;
    for (long seq = 0; seq < shared.per_sender; ++seq) {
        if (Clock::now() > shared.deadline) {
            shared.timed_out = true;
            break;
        }
        std::size_t length = build(buf, static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(seq));
        // Sender 1 goes through receivers 1, 2, 3, 0 and round again, so the load is spread and
        // senders start at different receivers.
        OSAL_NetAddress to = loopback(static_cast<std::uint16_t>(shared.receiver_ports[(seq + index) % kReceivers]));
        OSAL_Int32 size = static_cast<OSAL_Int32>(length);
        // A send can report success and still leave a code or a short count in size, so both are
        // checked. The mark is set after the send, when the datagram may already have arrived;
        // that is why sent and seen are compared only at the end.
        if (OSAL_netSocketSendTo(&id, buf, &size, &to) == OSAL_SUCCESS && size == static_cast<OSAL_Int32>(length))
            shared.sent[index][seq] = 1;
        else
            shared.failed_sends.fetch_add(1);
        pace(shared, index, seq + 1, &forgiven);
    }
    OSAL_netCloseSocket(&id);
}

// Until nothing has arrived for a second (bounded).
void wait_for_quiet(Shared &shared)
{
    // No count equals -1, so at least one pause of a second takes place even if nothing has
    // arrived.
    long last = -1;
    Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    while (shared.arrived.load() != last && Clock::now() < limit) {
        last = shared.arrived.load();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

using NetStressTest = KernelTest;

TEST_F(NetStressTest, DatagramsArriveWholeOnceAndOnlyIfSent)
{
    Shared shared(datagrams_per_sender());
    std::vector<std::thread> receivers, senders;
    for (int r = 0; r < kReceivers; ++r)
        receivers.emplace_back(receiver, std::ref(shared), r);
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back(sender, std::ref(shared), s);
    while (shared.started.load() < kSenders + kReceivers)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shared.go = true;
    for (std::thread &t : senders)
        t.join();
    // Killing the receivers earlier would lose datagrams still waiting in their buffers.
    wait_for_quiet(shared);
    // A receiver leaves its loop only on a signal or an error, so without this the joins below
    // would never return.
    for (std::atomic<task_struct *> &task : shared.receiver_tasks)
        force_sig(SIGKILL, task.load());
    for (std::thread &t : receivers)
        t.join();
    // Gives back the reference each receiver took for the test, now that the threads have ended.
    for (std::atomic<task_struct *> &task : shared.receiver_tasks)
        put_task_struct(task.load());

    long succeeded = 0, duplicates = 0, unsent = 0;
    for (int s = 0; s < kSenders; ++s)
        for (long seq = 0; seq < shared.per_sender; ++seq) {
            // A datagram seen twice counts as one duplicate, and one seen without a successful
            // send as unsent. One sent but never seen is a plain loss and no error.
            bool sent = shared.sent[s][seq].load() == 1;
            int seen = shared.seen[s][seq].load();
            succeeded += sent;
            duplicates += seen > 1;
            unsent += seen > 0 && !sent;
        }
    EXPECT_FALSE(shared.timed_out) << "not all sent in time";
    EXPECT_EQ(shared.corrupt.load(), 0) << "damaged or unknown datagrams";
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(unsent, 0) << "received, but the send was counted as failed";
    EXPECT_EQ(shared.odd_receives.load(), 0) << "receives that failed other than by the kill";
    EXPECT_EQ(shared.failed_sends.load(), 0) << "a blocking send to loopback waits rather than fails";
    // Of 100000 successful sends at least 50000 must arrive. Without this bound a run that
    // received nothing would pass the other checks.
    EXPECT_GE(shared.arrived.load() * 2, succeeded) << "more than half lost with paced senders";
    RecordProperty("sent", static_cast<int>(succeeded));
    RecordProperty("lost", static_cast<int>(succeeded - shared.arrived.load()));
}

}  // namespace
