// Message queues: FIFO paths, sizes, timeouts, handles on one FIFO, deletes,
// the system calls issued, the address limit, and blocked calls ended by a
// signal.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "arch/mips/abi.hpp"
#include "kernel_task.hpp"
#include "syscall_helpers.hpp"

#include <osal.h>

namespace fs = std::filesystem;

namespace {

// Several tests spell this size out: 16 is 0x10, so the FIFO of queue "q" is "q-00000010" in the
// expected traces, and the traced data string has 16 characters. Another value needs those
// literals changed too.
constexpr OSAL_Uint32 kSize = 16;
// Timeouts that are neither OSAL_NO_WAIT nor OSAL_WAIT_FOREVER. Send and receive must refuse each
// of them, even a short one, instead of waiting for that time.
constexpr OSAL_Uint32 kBadTimeouts[] = {1000, 1, 0xfffffffe};

// Gives each test the queue directory, because create does not make it: a create without it fails,
// as one of the cases below shows. FIFOs outlive their queues, so within a test they pile up in
// this directory and can be counted.
class MsgQTest : public RootedKernelTest {
protected:
    MsgQTest() { fs::create_directories(dir()); }
    // The path is appended without a leading slash: std::filesystem would let an absolute
    // right-hand side replace root_. Queue code sees the same directory as /var/tmp/osal.
    fs::path dir() const { return root_ / "var/tmp/osal"; }
};

// Bytes count up from the seed and wrap at 256, so a shifted, torn or mixed message differs from
// the expected one. Seeds 256 apart give equal messages.
std::vector<char> message(OSAL_Uint32 size, char seed)
{
    std::vector<char> bytes(size);
    for (OSAL_Uint32 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i);
    return bytes;
}

// Passes the vector's own length as the message size, so the send can succeed only when the vector
// is exactly as long as the queue's messages.
OSAL_Status send(OSAL_MsgQId q, const std::vector<char> &m, OSAL_Uint32 timeout = OSAL_NO_WAIT)
{
    return OSAL_msgQSend(q, m.data(), static_cast<OSAL_Uint32>(m.size()), timeout, nullptr);
}

// A received message, empty when the receive failed.
std::vector<char> receive(OSAL_MsgQId q, OSAL_Uint32 size, OSAL_Uint32 timeout = OSAL_NO_WAIT)
{
    std::vector<char> bytes(size);
    OSAL_Int32 got = OSAL_msgQRecv(q, bytes.data(), size, timeout, nullptr);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// Makes task known to a thread that watches it, with a reference that the
// watcher drops: the task goes as soon as its thread ends.
void publish(std::atomic<task_struct *> &slot, task_struct *task)
{
    // The reference is taken before the pointer becomes visible. In the other order the watcher
    // could load the pointer and drop a reference not yet taken, or use a task that has already
    // gone.
    get_task_struct(task);
    slot = task;
}

// Reading the file flags changes nothing, and fcntl answers a closed descriptor with a negative
// error. The tests ask about 3 and 4, the descriptors a queue gets when no other file is open.
bool is_open(long fd) { return kcall(target::kNR_fcntl, fd, target::kF_GETFL) >= 0; }

TEST_F(MsgQTest, FifoIsNamedAfterNameAndSize)
{
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It is
    // needed because mknod applies it: 0666 under a mask of 022 gives 0644.
    mode_t umask_bits = umask(0);
    umask(umask_bits);
    struct Case {
        std::string name;
        OSAL_Uint32 size;
        // The suffix is a dash and the size in eight lower-case hex digits: 64 gives 00000040, and
        // 2047 gives 000007ff.
        std::string file;
    } cases[] = {
        {"rx", 64, "rx-00000040"},
        {"rx", 65, "rx-00000041"},
        {"q", OSAL_MSGQ_MAX_MSG_SIZE, "q-000007ff"},
        {"q", 0, "q-00000000"},
        {"", 1, "-00000001"},
        // 14 characters of directory, 103 of the name and 9 of the suffix:
        // the longest path, 126 characters.
        {std::string(103, 'n'), 64, std::string(103, 'n') + "-00000040"},
    };
    for (const Case &c : cases) {
        OSAL_MsgQId q = OSAL_msgQCreate(c.name.c_str(), 0, c.size);
        ASSERT_NE(q, nullptr) << c.file;
        struct stat st;
        ASSERT_EQ(lstat((dir() / c.file).c_str(), &st), 0) << c.file;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.file;
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask_bits) << c.file;
        EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
    }
    // Every case has deleted its queue by now, yet its FIFO must remain. The count matches only if
    // each case made a file of its own and no other file was made.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir()), fs::directory_iterator())),
              std::size(cases));
}

TEST_F(MsgQTest, RefusedCreatesAllocateNothingAndIssueNoCall)
{
    // The trace writes system calls to the kernel log, so an empty log below means that none was
    // issued. The log is not cleared between cases, so one stray call would fail every later check
    // too.
    ASSERT_TRUE(hostk::set_strace("-"));
    // One character over the longest name accepted, which is 103.
    const std::string too_long(104, 'l');
    struct Case {
        const char *name;
        OSAL_Uint32 size;
    } cases[] = {
        {nullptr, kSize}, {"q", OSAL_MSGQ_MAX_MSG_SIZE + 1}, {"q", 0xffffffff},
        {"a/b", kSize},   {"../../etc/q", kSize},           {"/", kSize},
        {too_long.c_str(), kSize},
    };
    for (const Case &c : cases) {
        // The next allocation fails: a refused create must leave it to the
        // valid create that follows.
        hostk::kmalloc_fail_nth(1);
        EXPECT_EQ(OSAL_msgQCreate(c.name, 0, c.size), nullptr) << (c.name ? c.name : "null") << " " << c.size;
        EXPECT_EQ(kernel_log(), "") << "no system call";
        // This create is valid and can fail only through the injected failure. Had the refused
        // create allocated, it would have used the failure up and this one would return a queue.
        EXPECT_EQ(OSAL_msgQCreate("q", 0, kSize), nullptr) << "the injected allocation failure was still due";
        EXPECT_EQ(kernel_log(), "") << "a failed allocation issues no call either";
    }
    EXPECT_TRUE(fs::is_empty(dir()));
}

// Cut at 126 characters, the paths of a name longer than 103 characters
// would lose their size suffixes, and queues of that name and two sizes
// would share one FIFO: a receive on the smaller one would take part of a
// larger message as a whole message. Such a name is refused for every size.
TEST_F(MsgQTest, NameTooLongToKeepTheSizeSuffixIsRefused)
{
    const std::string longest(103, 'l'), too_long(104, 'l');
    for (OSAL_Uint32 size : {16u, 32u})
        EXPECT_EQ(OSAL_msgQCreate(too_long.c_str(), 0, size), nullptr) << size;
    EXPECT_TRUE(fs::is_empty(dir()));

    OSAL_MsgQId small = OSAL_msgQCreate(longest.c_str(), 0, 16);
    OSAL_MsgQId large = OSAL_msgQCreate(longest.c_str(), 0, 32);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    // With a shared FIFO the 16-byte receive below would find data here and return the first half
    // of this message. It must find nothing, and the 32 bytes must then arrive whole.
    EXPECT_EQ(send(large, message(32, 'L')), OSAL_SUCCESS);
    EXPECT_TRUE(receive(small, 16).empty()) << "the two sizes have FIFOs of their own";
    EXPECT_EQ(receive(large, 32), message(32, 'L'));
    EXPECT_EQ(OSAL_msgQDelete(small), OSAL_SUCCESS);
    EXPECT_EQ(OSAL_msgQDelete(large), OSAL_SUCCESS);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 2);
}

TEST_F(MsgQTest, MessagesOfTheQueueSizeOnly)
{
    OSAL_MsgQId q = OSAL_msgQCreate("q", 0, kSize);
    ASSERT_NE(q, nullptr);
    auto m = message(kSize, 'a');
    EXPECT_EQ(OSAL_msgQSend(q, m.data(), kSize - 1, OSAL_NO_WAIT, nullptr), OSAL_FAIL);
    // This size is one byte more than m holds, so the call depends on the size being refused
    // before the data is read.
    EXPECT_EQ(OSAL_msgQSend(q, m.data(), kSize + 1, OSAL_NO_WAIT, nullptr), OSAL_FAIL);
    EXPECT_TRUE(receive(q, kSize).empty()) << "a refused send writes nothing";

    // A larger buffer receives one message, and only its bytes are written.
    ASSERT_EQ(send(q, m), OSAL_SUCCESS);
    // Two messages are queued on purpose: the 48-byte buffer has room for both, so a receive that
    // asked for the buffer's size would return 32 instead of 16.
    ASSERT_EQ(send(q, message(kSize, 'A')), OSAL_SUCCESS);
    std::vector<char> big(3 * kSize, '#');
    EXPECT_EQ(OSAL_msgQRecv(q, big.data(), 3 * kSize, OSAL_NO_WAIT, nullptr), static_cast<OSAL_Int32>(kSize));
    EXPECT_TRUE(std::equal(m.begin(), m.end(), big.begin()));
    // The 32 bytes behind the first message keep their filler, which shows that the second message
    // was not written there.
    EXPECT_EQ(std::string(big.begin() + kSize, big.end()), std::string(2 * kSize, '#'));

    // A smaller one is refused and the message stays.
    std::vector<char> small(kSize - 1, '#');
    // A message is waiting, so a read would not block but would take 15 of its 16 bytes, and the
    // next receive would get a fragment. The refusal must come before any read.
    EXPECT_EQ(OSAL_msgQRecv(q, small.data(), kSize - 1, OSAL_WAIT_FOREVER, nullptr), -1);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(kSize - 1, '#'));
    EXPECT_EQ(receive(q, kSize), message(kSize, 'A'));
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
}

TEST_F(MsgQTest, SizeZeroSendsNothingAndNeverReceives)
{
    OSAL_MsgQId q = OSAL_msgQCreate("zero", 0, 0);
    ASSERT_NE(q, nullptr);
    char byte = 'x';
    // With OSAL_WAIT_FOREVER the receive must also fail at once. If it read from the FIFO, which
    // stays empty, the test would hang here.
    for (OSAL_Uint32 timeout : {OSAL_NO_WAIT, OSAL_WAIT_FOREVER}) {
        EXPECT_EQ(OSAL_msgQSend(q, &byte, 0, timeout, nullptr), OSAL_SUCCESS);
        EXPECT_EQ(OSAL_msgQRecv(q, &byte, 1, timeout, nullptr), -1) << "even after a send, even waiting";
    }
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
}

TEST_F(MsgQTest, OutFlagIsClearedAndOtherTimeoutsRefused)
{
    OSAL_MsgQId q = OSAL_msgQCreate("q", 0, kSize);
    ASSERT_NE(q, nullptr);
    auto m = message(kSize, 'a');
    std::vector<char> buf(kSize);
    struct Case {
        const char *what;
        // The cases run in order and share one queue: the first send supplies the message that the
        // waiting receive takes. Moved ahead of the send, that receive would block for good.
        std::function<OSAL_Int32(OSAL_Int32 *)> call;
        OSAL_Int32 expected;
    } cases[] = {
        {"send", [&](OSAL_Int32 *flag) { return OSAL_msgQSend(q, m.data(), kSize, OSAL_NO_WAIT, flag); }, OSAL_SUCCESS},
        {"receive", [&](OSAL_Int32 *flag) { return OSAL_msgQRecv(q, buf.data(), kSize, OSAL_WAIT_FOREVER, flag); },
         static_cast<OSAL_Int32>(kSize)},
        {"empty receive", [&](OSAL_Int32 *flag) { return OSAL_msgQRecv(q, buf.data(), kSize, OSAL_NO_WAIT, flag); }, -1},
        {"null send", [&](OSAL_Int32 *flag) { return OSAL_msgQSend(nullptr, m.data(), kSize, OSAL_NO_WAIT, flag); },
         OSAL_FAIL},
        {"null receive", [&](OSAL_Int32 *flag) { return OSAL_msgQRecv(nullptr, buf.data(), kSize, OSAL_NO_WAIT, flag); },
         -1},
    };
    for (const Case &c : cases) {
        // Any nonzero start value would do: it makes the clearing visible, on failure and on a
        // null queue as well as on success.
        OSAL_Int32 flag = 7;
        EXPECT_EQ(c.call(&flag), c.expected) << c.what;
        EXPECT_EQ(flag, 0) << c.what;
    }
    // One message is queued so that both kinds of mistake show afterwards: a refused receive that
    // took it leaves nothing to read, and a refused send that wrote leaves a second one.
    ASSERT_EQ(send(q, m), OSAL_SUCCESS);
    for (OSAL_Uint32 timeout : kBadTimeouts) {
        OSAL_Int32 send_flag = 7, receive_flag = 7;
        EXPECT_EQ(OSAL_msgQSend(q, m.data(), kSize, timeout, &send_flag), OSAL_FAIL) << timeout;
        EXPECT_EQ(OSAL_msgQRecv(q, buf.data(), kSize, timeout, &receive_flag), -1) << timeout;
        EXPECT_EQ(send_flag, 0);
        EXPECT_EQ(receive_flag, 0);
    }
    EXPECT_EQ(receive(q, kSize), m) << "the one message sent before is still there, alone";
    EXPECT_TRUE(receive(q, kSize).empty());
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
}

TEST_F(MsgQTest, NonBlockingCallsReturnAtOnceOnEmptyAndFullQueues)
{
    OSAL_MsgQId q = OSAL_msgQCreate("q", 0, OSAL_MSGQ_MAX_MSG_SIZE);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(receive(q, OSAL_MSGQ_MAX_MSG_SIZE).empty());
    int sent = 0;
    // The bound only ends the loop if a full FIFO is never reported. After the break, sent is the
    // index of the refused message and therefore the number accepted.
    for (; sent < 10000; ++sent)
        if (send(q, message(OSAL_MSGQ_MAX_MSG_SIZE, static_cast<char>(sent))) != OSAL_SUCCESS)
            break;
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, 10000) << "the FIFO never filled";
    // Each message is compared with the one sent at the same position, so a partial write by the
    // refused send, a lost message or a changed order would show. Seeds repeat after 256 messages,
    // as they did when sending.
    for (int i = 0; i < sent; ++i)
        ASSERT_EQ(receive(q, OSAL_MSGQ_MAX_MSG_SIZE), message(OSAL_MSGQ_MAX_MSG_SIZE, static_cast<char>(i)));
    EXPECT_TRUE(receive(q, OSAL_MSGQ_MAX_MSG_SIZE).empty());
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
}

TEST_F(MsgQTest, BlockingReceiveWaitsForAMessageFromAnotherTask)
{
    KernelTask self("creator");
    OSAL_MsgQId q = OSAL_msgQCreate("q", 0, kSize);
    ASSERT_NE(q, nullptr);
    std::atomic<task_struct *> receiver{nullptr};
    std::vector<char> got;
    std::thread thread([&] {
        KernelTask task("receiver");
        // Published before the receive, since the creator needs the task to see when it blocks,
        // and this thread can do nothing more once it does.
        publish(receiver, task.task());
        got = receive(q, kSize, OSAL_WAIT_FOREVER);
    });
    // The send must wait until the receiver is blocked. Sent earlier, the message would already be
    // there and the receive would return without ever having waited.
    while (!receiver || !waits_on_descriptor(receiver))
        std::this_thread::yield();
    EXPECT_EQ(send(q, message(kSize, 'w')), OSAL_SUCCESS);
    // Drops the reference that publish took. The task may go from here on, so the pointer must not
    // be used again.
    put_task_struct(receiver);
    // The join also orders the threads' accesses: got is a plain vector and may be read only after
    // the receiver has ended.
    thread.join();
    EXPECT_EQ(got, message(kSize, 'w'));
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
}

TEST_F(MsgQTest, TwoHandlesOnOneFifoShareItsMessages)
{
    OSAL_MsgQId a = OSAL_msgQCreate("shared", 0, kSize);
    OSAL_MsgQId b = OSAL_msgQCreate("shared", 0, kSize);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    char seed = 'a';
    // Two senders, two receivers and two waiting modes give eight round trips, with seeds 'a' to
    // 'h'. Each message is taken before the next is sent, so a leftover from an earlier round
    // would show as a wrong seed.
    for (OSAL_MsgQId from : {a, b}) {
        for (OSAL_MsgQId to : {a, b}) {
            for (OSAL_Uint32 timeout : {OSAL_NO_WAIT, OSAL_WAIT_FOREVER}) {
                ASSERT_EQ(send(from, message(kSize, seed), timeout), OSAL_SUCCESS);
                EXPECT_EQ(receive(to, kSize, timeout), message(kSize, seed));
                ++seed;
            }
        }
    }
    EXPECT_EQ(OSAL_msgQDelete(a), OSAL_SUCCESS);
    ASSERT_EQ(send(b, message(kSize, 'z')), OSAL_SUCCESS) << "the other handle lives on";
    EXPECT_EQ(receive(b, kSize), message(kSize, 'z'));
    EXPECT_EQ(OSAL_msgQDelete(b), OSAL_SUCCESS);
}

// What create and delete issue: the FIFO is made only when missing, opened
// twice (a file for the calls that do not wait, one for those that wait),
// and outlives the queue.
TEST_F(MsgQTest, CreateMakesTheFifoOnlyWhenMissingAndDeleteKeepsIt)
{
    ASSERT_TRUE(hostk::set_strace("-"));
    const std::string path = "\"/var/tmp/osal/q-00000010\"";
    // A new descriptor is the lowest one free, so with none beyond 0 to 2 in use the two opens
    // give 3 and then 4. Delete closes them in the reverse order.
    const std::string opens = "open(" + path + ", O_RDWR) = 3\nopen(" + path + ", O_RDWR) = 4\n";
    const std::string closes = "close(4) = 0\nclose(3) = 0\n";
    const std::string first = "access(" + path + ", F_OK) = -1 ENOENT (No such file or directory)\nmknod(" + path +
                              ", S_IFIFO|0666) = 0\n" + opens;
    const std::string again = "access(" + path + ", F_OK) = 0\n" + opens;
    // The order matters: the first round finds no FIFO and makes it, the second finds the one that
    // the first delete left and must not call mknod.
    for (const std::string &expected : {first, again}) {
        hostk::clear_log();
        OSAL_MsgQId q = OSAL_msgQCreate("q", 0, kSize);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(kernel_log(), expected);
        hostk::clear_log();
        EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
        EXPECT_EQ(kernel_log(), closes);
        EXPECT_TRUE(fs::is_fifo(dir() / "q-00000010"));
    }
}

TEST_F(MsgQTest, FailedCreatesFreeTheRecordAndCloseWhatTheyOpened)
{
    // The baseline for every case: a create that fails must bring the count back to this, whether
    // or not it had allocated its record.
    long blocks = hostk::kmalloc_live_blocks();
    struct Case {
        const char *what;
        // Sets up one failure just before the create. The missing-directory case has to stay
        // first, because fs::remove throws on a directory that is not empty, and the cases with a
        // failing open leave FIFOs behind.
        std::function<void()> arrange;
    } cases[] = {
        {"directory missing", [&] { fs::remove(dir()); }},
        {"no room for the record", [] { hostk::kmalloc_fail_nth(1); }},
        {"first open fails", [] { hostk::syscall_fail_nth(target::kNR_open, 1, target::kENFILE); }},
        {"second open fails", [] { hostk::syscall_fail_nth(target::kNR_open, 2, target::kENFILE); }},
    };
    for (const Case &c : cases) {
        for (const char *name : {"q", "rx", "another"}) {
            fs::create_directories(dir());
            c.arrange();
            EXPECT_EQ(OSAL_msgQCreate(name, 0, kSize), nullptr) << c.what << " " << name;
            // Matters most when the second open fails: the first has then already succeeded as
            // descriptor 3, and the create must close it before returning null.
            EXPECT_FALSE(is_open(3)) << c.what;
            EXPECT_EQ(hostk::kmalloc_live_blocks(), blocks) << c.what;
            hostk::syscall_fail_clear();
        }
    }
}

TEST_F(MsgQTest, DeleteWhoseCloseFailsKeepsTheHandle)
{
    // Delete closes the waiting file first, then the other. A failure of
    // either keeps the handle, working in both waiting modes: after the
    // second, the waiting file is open again.
    struct Case {
        // Which close fails, counted from the moment the failure is armed: 1 is the waiting file,
        // descriptor 4, and 2 is the other, descriptor 3.
        long failing;
        const char *trace;
    } cases[] = {
        {1, "close(4) = -1 EIO (Input/output error) (INJECTED)\n"},
        {2, "close(4) = 0\nclose(3) = -1 EIO (Input/output error) (INJECTED)\n"
            "open(\"/var/tmp/osal/q-00000010\", O_RDWR) = 4\n"},
    };
    for (const Case &c : cases) {
        OSAL_MsgQId q = OSAL_msgQCreate("q", 0, kSize);
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(hostk::set_strace("-"));
        hostk::clear_log();
        hostk::syscall_fail_nth(target::kNR_close, c.failing, target::kEIO);
        EXPECT_EQ(OSAL_msgQDelete(q), OSAL_FAIL) << c.failing;
        EXPECT_EQ(kernel_log(), c.trace) << c.failing;
        ASSERT_TRUE(hostk::set_strace(""));
        // A round trip in each mode shows that both files are usable. After the failure of the
        // second close this relies on the reopened descriptor 4, since the first close had really
        // closed it.
        for (OSAL_Uint32 timeout : {OSAL_NO_WAIT, OSAL_WAIT_FOREVER}) {
            EXPECT_EQ(send(q, message(kSize, 'k'), timeout), OSAL_SUCCESS) << c.failing << " " << timeout;
            EXPECT_EQ(receive(q, kSize, timeout), message(kSize, 'k')) << c.failing << " " << timeout;
        }
        EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS) << c.failing;
        EXPECT_FALSE(is_open(3));
        EXPECT_FALSE(is_open(4));
    }
}

// When the waiting file cannot be opened again either, the handle keeps the
// other file: calls that do not wait still work, and the next delete closes
// it alone.
TEST_F(MsgQTest, DeleteThatCannotReopenTheWaitingFileKeepsTheOther)
{
    OSAL_MsgQId q = OSAL_msgQCreate("q", 0, kSize);
    ASSERT_NE(q, nullptr);
    // Both failures are armed after the create, whose own two opens would otherwise use up the
    // second one. Delete then closes 4, fails to close 3, and fails in its first open, the attempt
    // to get the waiting file back.
    hostk::syscall_fail_nth(target::kNR_close, 2, target::kEIO);
    hostk::syscall_fail_nth(target::kNR_open, 1, target::kEMFILE);
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_FAIL);
    EXPECT_EQ(send(q, message(kSize, 'k')), OSAL_SUCCESS);
    EXPECT_EQ(receive(q, kSize), message(kSize, 'k'));
    // Without its waiting file the call must fail rather than fall back on the other one. The FIFO
    // is empty, so a send that did fall back would succeed and fail this check.
    EXPECT_EQ(send(q, message(kSize, 'k'), OSAL_WAIT_FOREVER), OSAL_FAIL);
    ASSERT_TRUE(hostk::set_strace("-"));
    hostk::clear_log();
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
    EXPECT_EQ(kernel_log(), "close(3) = 0\n");
    EXPECT_FALSE(is_open(3));
}

// A send and a receive each issue three calls: the mode of their file, read
// and written back, then the transfer. Calls that do not wait use the first
// descriptor (3) and set O_NONBLOCK, calls that wait use the second (4) and
// clear it, so neither ever transfers in a mode that the other set. The
// trace shows the message as it went.
TEST_F(MsgQTest, SendAndReceiveSetTheModeOfTheirOwnFileThenTransfer)
{
    OSAL_MsgQId q = OSAL_msgQCreate("q", 0, kSize);
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(hostk::set_strace("-"));
    auto m = message(kSize, 't');
    std::vector<char> buf(kSize);
    const std::string size = std::to_string(kSize);
    // The 16 bytes from 't' (116) on: eleven printable ones up to '~' (126), then 127 to 131,
    // which the trace writes in octal as \177 to \203.
    const std::string data = "\"tuvwxyz{|}~\\177\\200\\201\\202\\203\"";
    struct Case {
        std::function<void()> call;
        std::string trace;
    } cases[] = {
        {[&] { OSAL_msgQSend(q, m.data(), kSize, OSAL_NO_WAIT, nullptr); },
         "fcntl(3, F_GETFL) = 0x2 (flags O_RDWR)\nfcntl(3, F_SETFL, O_RDWR|O_NONBLOCK) = 0\nwrite(3, " + data +
             ", " + size + ") = " + size + "\n"},
        {[&] { OSAL_msgQRecv(q, buf.data(), kSize, OSAL_NO_WAIT, nullptr); },
         "fcntl(3, F_GETFL) = 0x82 (flags O_RDWR|O_NONBLOCK)\nfcntl(3, F_SETFL, O_RDWR|O_NONBLOCK) = 0\nread(3, " +
             data + ", " + size + ") = " + size + "\n"},
        {[&] { OSAL_msgQSend(q, m.data(), kSize, OSAL_WAIT_FOREVER, nullptr); },
         "fcntl(4, F_GETFL) = 0x2 (flags O_RDWR)\nfcntl(4, F_SETFL, O_RDWR) = 0\nwrite(4, " + data + ", " +
             size + ") = " + size + "\n"},
        {[&] { OSAL_msgQRecv(q, buf.data(), 2 * kSize, OSAL_WAIT_FOREVER, nullptr); },
         "fcntl(4, F_GETFL) = 0x2 (flags O_RDWR)\nfcntl(4, F_SETFL, O_RDWR) = 0\nread(4, " + data + ", " +
             size + ") = " + size + "\n"},
    };
    // The order is part of the expectation. The first send leaves O_NONBLOCK set on descriptor 3,
    // so the next call reads 0x82 there, while descriptor 4 still reads 0x2. The last receive
    // offers 32 bytes, but the traced read asks for 16, the queue's message size.
    for (const Case &c : cases) {
        hostk::clear_log();
        c.call();
        EXPECT_EQ(kernel_log(), c.trace);
    }
    hostk::set_strace("");
    EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
}

TEST_F(MsgQTest, AddressLimitIsRestoredOnEveryPath)
{
    auto m = message(kSize, 'l');
    std::vector<char> buf(kSize);
    // Shared by the steps through their captures: the first step sets it, the last deletes it, and
    // the second round starts with a new queue.
    OSAL_MsgQId q = nullptr;
    // The count selects the call within a path. A transfer reads the file mode before it sets it,
    // so failing the second fcntl hits the setting.
    auto fail_next = [](long number, long nth = 1) { hostk::syscall_fail_nth(number, nth, target::kEIO); };
    struct Step {
        const char *what;
        std::function<bool()> run;  // whether the call gave the result this path has
    } steps[] = {
        {"create", [&] { return (q = OSAL_msgQCreate("q", 0, kSize)) != nullptr; }},
        {"create, mknod fails", [&] { fail_next(target::kNR_mknod); return !OSAL_msgQCreate("new", 0, kSize); }},
        {"create, open fails", [&] { fail_next(target::kNR_open); return !OSAL_msgQCreate("q", 0, kSize); }},
        {"create, second open fails", [&] { fail_next(target::kNR_open, 2); return !OSAL_msgQCreate("q", 0, kSize); }},
        {"send", [&] { return send(q, m) == OSAL_SUCCESS; }},
        {"send, mode not set", [&] { fail_next(target::kNR_fcntl, 2); return send(q, m) == OSAL_FAIL; }},
        {"send, write fails", [&] { fail_next(target::kNR_write); return send(q, m, OSAL_WAIT_FOREVER) == OSAL_FAIL; }},
        {"receive", [&] { return receive(q, kSize, OSAL_WAIT_FOREVER) == m; }},
        {"receive, mode not set", [&] { fail_next(target::kNR_fcntl, 2); return receive(q, kSize).empty(); }},
        {"receive, empty", [&] { return receive(q, kSize).empty(); }},
        {"delete, close fails", [&] { fail_next(target::kNR_close); return OSAL_msgQDelete(q) == OSAL_FAIL; }},
        {"delete", [&] { return OSAL_msgQDelete(q) == OSAL_SUCCESS; }},
    };
    // Both segments are tried as the caller's. Code that put back a fixed segment, instead of the
    // one it found, would pass one round and fail the other.
    for (mm_segment_t caller : {USER_DS, KERNEL_DS}) {
        set_fs(caller);
        // Steps build on each other. The failed sends write nothing, so the one message from the
        // plain send is what the receive gets, and the queue is empty after it. The mknod step
        // needs a name whose FIFO does not exist, as mknod is skipped for "q"; it fails, so "new"
        // is still missing in the second round.
        for (const Step &step : steps) {
            EXPECT_TRUE(step.run()) << step.what;
            EXPECT_TRUE(segment_eq(get_fs(), caller)) << step.what << ", caller segment " << caller.seg;
            // Drops a failure that the step did not reach, so that it cannot hit a later step.
            hostk::syscall_fail_clear();
        }
    }
}

// A task blocked in a receive on an empty queue, or in a send on a full
// FIFO, returns with failure as soon as it is killed.
TEST_F(MsgQTest, KilledTaskLeavesABlockedCallWithFailure)
{
    for (bool sending : {false, true}) {
        std::atomic<task_struct *> blocked{nullptr};
        std::atomic<bool> done{false};
        bool failed = false;
        std::thread thread([&] {
            hostk::UserProcess self("blocked");
            OSAL_MsgQId q = OSAL_msgQCreate(sending ? "full" : "empty", 0, OSAL_MSGQ_MAX_MSG_SIZE);
            EXPECT_NE(q, nullptr);
            auto m = message(OSAL_MSGQ_MAX_MSG_SIZE, 'f');
            // Fills the FIFO with sends that do not wait, until one is refused, so that the
            // waiting send below has to block. For the receive case the condition is false at once
            // and the queue stays empty.
            for (int i = 0; sending && i < 10000 && send(q, m) == OSAL_SUCCESS; ++i) {
            }
            // Published only when the queue is ready, so the next wait on a descriptor that the
            // watcher sees is that of the call under test.
            publish(blocked, self.task());
            failed = sending ? send(q, m, OSAL_WAIT_FOREVER) == OSAL_FAIL
                             : receive(q, OSAL_MSGQ_MAX_MSG_SIZE, OSAL_WAIT_FOREVER).empty();
            EXPECT_EQ(OSAL_msgQDelete(q), OSAL_SUCCESS);
            done = true;
        });
        // The done flag ends the wait if the call returns without blocking; otherwise this loop
        // would spin forever. The task is published before done is set, so blocked is not null
        // afterwards in either case.
        while (!done && (!blocked || !waits_on_descriptor(blocked)))
            std::this_thread::yield();
        // The reference held since publish keeps the task valid here even if its thread has
        // already ended.
        force_sig(SIGKILL, blocked);
        put_task_struct(blocked);
        thread.join();
        EXPECT_TRUE(failed) << (sending ? "send" : "receive");
    }
}

}  // namespace
