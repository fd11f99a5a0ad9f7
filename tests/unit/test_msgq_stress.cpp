// Eight sending and eight receiving tasks on two handles of one FIFO, each
// call choosing OSAL_NO_WAIT or OSAL_WAIT_FOREVER at random: every message
// arrives once and intact, and no call that waits ever fails. Calls that do
// not wait may fail (full FIFO, empty queue) and are tried again.
//
// OSAL_STRESS_SCALE scales the 100 000 messages (0.1 under an emulator or a
// sanitizer, for instance).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kernel_task.hpp"
#include "syscall_helpers.hpp"

#include <osal.h>

namespace {

constexpr int kSenders = 8;
constexpr int kReceivers = 8;
constexpr std::uint32_t kSentinel = 0xffffffff;

struct Message {
    std::uint32_t sender;
    std::uint32_t seq;
    std::uint32_t checksum;
    std::uint8_t payload[52];
};
constexpr OSAL_Uint32 kMsgSize = sizeof(Message);
static_assert(kMsgSize == 64);

std::uint32_t checksum_of(const Message &m)
{
    std::uint32_t hash = 2166136261u;
    auto mix = [&](std::uint32_t byte) { hash = (hash ^ byte) * 16777619u; };
    for (int shift = 0; shift < 32; shift += 8) {
        mix((m.sender >> shift) & 0xff);
        mix((m.seq >> shift) & 0xff);
    }
    for (std::uint8_t byte : m.payload)
        mix(byte);
    return hash;
}

Message make_message(std::uint32_t sender, std::uint32_t seq)
{
    Message m{sender, seq, 0, {}};
    for (std::size_t i = 0; i < sizeof m.payload; ++i)
        m.payload[i] = static_cast<std::uint8_t>(sender * 31 + seq * 7 + i);
    m.checksum = checksum_of(m);
    return m;
}

// Messages per sender: 100 000 in all, scaled.
std::uint32_t messages_per_sender()
{
    double scale = 1.0;
    if (const char *text = std::getenv("OSAL_STRESS_SCALE"))
        scale = std::atof(text);
    double per = std::round(100000.0 * scale / kSenders);
    return per < 1 ? 1 : static_cast<std::uint32_t>(per);
}

// Picks each call's timeout: xorshift, seeded per thread.
class Modes {
public:
    explicit Modes(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    OSAL_Uint32 next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ & 1 ? OSAL_WAIT_FOREVER : OSAL_NO_WAIT;
    }

private:
    std::uint32_t state_;
};

struct Counts {
    std::atomic<long> waiting_failures{0};  // must stay 0
    std::atomic<long> damaged{0};           // must stay 0
    std::atomic<long> transfers[2][2] = {};  // [receiving][waiting]: both modes must occur on both sides
};

void count_transfer(Counts &counts, bool receiving, OSAL_Uint32 timeout)
{
    counts.transfers[receiving][timeout == OSAL_WAIT_FOREVER].fetch_add(1, std::memory_order_relaxed);
}

// Sends until the message is in, in the mode that each attempt draws.
void send_message(OSAL_MsgQId q, const Message &m, Modes &modes, Counts &counts)
{
    for (;;) {
        OSAL_Uint32 timeout = modes.next();
        if (OSAL_msgQSend(q, &m, kMsgSize, timeout, nullptr) == OSAL_SUCCESS) {
            count_transfer(counts, false, timeout);
            return;
        }
        if (timeout == OSAL_WAIT_FOREVER)
            counts.waiting_failures.fetch_add(1);
        std::this_thread::yield();
    }
}

class MsgQStressTest : public RootedKernelTest {
protected:
    MsgQStressTest() { std::filesystem::create_directories(root_ / "var/tmp/osal"); }
};

TEST_F(MsgQStressTest, MixedModesOnSharedHandlesDeliverEveryMessageOnce)
{
    KernelTask self("creator");
    OSAL_MsgQId handles[2] = {OSAL_msgQCreate("stress", 0, kMsgSize), OSAL_msgQCreate("stress", 0, kMsgSize)};
    ASSERT_NE(handles[0], nullptr);
    ASSERT_NE(handles[1], nullptr);

    const std::uint32_t per_sender = messages_per_sender();
    const std::size_t total = std::size_t{per_sender} * kSenders;
    auto seen = std::make_unique<std::atomic<std::uint8_t>[]>(total);
    Counts counts;

    std::vector<std::thread> senders, receivers;
    for (int r = 0; r < kReceivers; ++r) {
        receivers.emplace_back([&, r] {
            KernelTask task("receiver");
            Modes modes(100 + r);
            OSAL_MsgQId q = handles[r % 2];
            for (;;) {
                Message m;
                OSAL_Uint32 timeout = modes.next();
                OSAL_Int32 got = OSAL_msgQRecv(q, &m, kMsgSize, timeout, nullptr);
                if (got < 0) {
                    if (timeout == OSAL_WAIT_FOREVER)
                        counts.waiting_failures.fetch_add(1);
                    std::this_thread::yield();
                    continue;
                }
                count_transfer(counts, true, timeout);
                if (got == static_cast<OSAL_Int32>(kMsgSize) && m.sender == kSentinel)
                    return;
                if (got != static_cast<OSAL_Int32>(kMsgSize) || m.sender >= kSenders || m.seq >= per_sender ||
                    m.checksum != checksum_of(m)) {
                    counts.damaged.fetch_add(1);
                    continue;
                }
                seen[std::size_t{m.sender} * per_sender + m.seq].fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            KernelTask task("sender");
            Modes modes(s + 1);
            for (std::uint32_t seq = 0; seq < per_sender; ++seq)
                send_message(handles[s % 2], make_message(static_cast<std::uint32_t>(s), seq), modes, counts);
        });
    }
    for (auto &t : senders)
        t.join();
    // Every message is in the FIFO before the first sentinel, so a receiver
    // that stops at its sentinel leaves no message behind.
    Message stop{kSentinel, 0, 0, {}};
    for (int r = 0; r < kReceivers; ++r)
        ASSERT_EQ(OSAL_msgQSend(handles[0], &stop, kMsgSize, OSAL_WAIT_FOREVER, nullptr), OSAL_SUCCESS);
    for (auto &t : receivers)
        t.join();

    EXPECT_EQ(counts.waiting_failures, 0) << "a call that waits failed";
    EXPECT_EQ(counts.damaged, 0) << "messages damaged";
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < total; ++i)
        wrong += seen[i] != 1;
    EXPECT_EQ(wrong, 0u) << "messages lost or received twice, of " << total;
    if (per_sender >= 100) {
        for (int receiving = 0; receiving < 2; ++receiving)
            for (int waiting = 0; waiting < 2; ++waiting)
                EXPECT_GT(counts.transfers[receiving][waiting], 0) << receiving << waiting;
    }
    Message left;
    EXPECT_EQ(OSAL_msgQRecv(handles[1], &left, kMsgSize, OSAL_NO_WAIT, nullptr), -1) << "nothing left over";
    EXPECT_EQ(OSAL_msgQDelete(handles[0]), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_msgQDelete(handles[1]), OSAL_SUCCESS);
}

}  // namespace
