// Message queues: a send and a receive without waiting, and a blocking
// hand-off between tasks, each beside the host calls that the queue issues,
// on a FIFO of the host's own; the send and receive also beside a bare
// write and read on a pipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench.hpp"

#include <osal.h>

namespace {

// Messages per sender and round of the hand-off: far below what a FIFO
// holds, so a sender never waits for room.
constexpr int kHandoffOps = 256;
constexpr OSAL_Uint32 kHandoffSize = 64;

// A FIFO of the host, opened for reading and writing as a queue opens its
// own, so that it never waits for a partner and never sees its end.
class HostFifo {
public:
    explicit HostFifo(const std::string &name) : path_(bench::host_scratch(name))
    {
        mkfifo(path_.c_str(), 0666);
        fd_ = open(path_.c_str(), O_RDWR);
    }
    ~HostFifo()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    HostFifo(const HostFifo &) = delete;
    HostFifo &operator=(const HostFifo &) = delete;
    bool ok() const { return fd_ >= 0; }

    // What each send and receive of a queue issues: the mode, then the
    // transfer.
    bool send(const void *message, std::size_t size, bool blocking)
    {
        set_mode(blocking);
        return write(fd_, message, size) == static_cast<ssize_t>(size);
    }
    bool receive(void *message, std::size_t size, bool blocking)
    {
        set_mode(blocking);
        return read(fd_, message, size) > 0;
    }
    // The transfers alone, in the mode the FIFO has.
    bool write_bare(const void *message, std::size_t size)
    {
        return write(fd_, message, size) == static_cast<ssize_t>(size);
    }
    bool read_bare(void *message, std::size_t size)
    {
        return read(fd_, message, size) == static_cast<ssize_t>(size);
    }

private:
    void set_mode(bool blocking)
    {
        int flags = fcntl(fd_, F_GETFL);
        if (flags < 0)
            flags = 0;
        fcntl(fd_, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    }

    std::filesystem::path path_;
    int fd_;
};

// ----- send + receive, no wait ---------------------------------------------------

void msgq_nowait_osal(benchmark::State &state)
{
    OSAL_Uint32 size = static_cast<OSAL_Uint32>(state.range(0));
    OSAL_MsgQId queue = OSAL_msgQCreate("bench_nowait", 0, size);
    if (!queue) {
        state.SkipWithError("OSAL_msgQCreate failed");
        return;
    }
    std::vector<char> message(size, 'm');
    bool ok = true;
    for (auto _ : state) {
        ok &= OSAL_msgQSend(queue, message.data(), size, OSAL_NO_WAIT, nullptr) == OSAL_SUCCESS;
        ok &= OSAL_msgQRecv(queue, message.data(), size, OSAL_NO_WAIT, nullptr) == static_cast<OSAL_Int32>(size);
    }
    OSAL_msgQDelete(queue);
    if (!ok)
        state.SkipWithError("a send or receive failed");
    bench::goal_at_most(state, 1.15);
}

void msgq_nowait_host(benchmark::State &state)
{
    std::size_t size = static_cast<std::size_t>(state.range(0));
    HostFifo fifo("nowait");
    std::vector<char> message(size, 'm');
    bool ok = fifo.ok();
    for (auto _ : state) {
        ok &= fifo.send(message.data(), size, false);
        ok &= fifo.receive(message.data(), size, false);
    }
    if (!ok)
        state.SkipWithError("a send or receive failed");
}

// What the host's transfers alone cost: one write and one read of the
// message, with no mode to set, on a pipe (the goal's baseline) and on a
// FIFO like the queue's, whose file the host also keeps times for.
template <typename Write, typename Read>
void bare_transfers(benchmark::State &state, bool ready, Write write_message, Read read_message)
{
    std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<char> message(size, 'm');
    bool ok = ready;
    for (auto _ : state) {
        ok &= write_message(message.data(), size);
        ok &= read_message(message.data(), size);
    }
    if (!ok)
        state.SkipWithError("a write or read failed");
}

void msgq_nowait_raw_pipe(benchmark::State &state)
{
    int ends[2];
    bool ready = pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0;
    bare_transfers(
        state, ready, [&](const char *m, std::size_t n) { return write(ends[1], m, n) == static_cast<ssize_t>(n); },
        [&](char *m, std::size_t n) { return read(ends[0], m, n) == static_cast<ssize_t>(n); });
    if (ready) {
        close(ends[0]);
        close(ends[1]);
    }
    bench::goal_at_most(state, 1.15);
}

void msgq_nowait_raw_fifo(benchmark::State &state)
{
    HostFifo fifo("raw");
    bare_transfers(
        state, fifo.ok(), [&](const char *m, std::size_t n) { return fifo.write_bare(m, n); },
        [&](char *m, std::size_t n) { return fifo.read_bare(m, n); });
}

// ----- blocking hand-off, pairs of a sender and a receiver ---------------------------

void handoff_figures(benchmark::State &state, int pairs)
{
    bench::set_ops(state, static_cast<double>(pairs) * kHandoffOps);
    if (pairs == 1)
        bench::goal_at_most(state, 1.2);
}

void msgq_handoff_osal(benchmark::State &state)
{
    int pairs = static_cast<int>(state.range(0));
    std::vector<OSAL_MsgQId> queues;
    for (int i = 0; i < pairs; ++i) {
        std::string name = "bench_handoff" + std::to_string(i);
        queues.push_back(OSAL_msgQCreate(name.c_str(), 0, kHandoffSize));
        if (!queues.back()) {
            state.SkipWithError("OSAL_msgQCreate failed");
            return;
        }
    }
    std::atomic<bool> ok{true};
    {
        bench::Crew crew(bench::Crew::Kind::osal_tasks, 2 * pairs, [&](int worker, int ops) {
            OSAL_MsgQId queue = queues[static_cast<std::size_t>(worker / 2)];
            char message[kHandoffSize] = {};
            for (int i = 0; i < ops; ++i) {
                bool done = worker % 2 == 0
                                ? OSAL_msgQSend(queue, message, kHandoffSize, OSAL_WAIT_FOREVER, nullptr) == OSAL_SUCCESS
                                : OSAL_msgQRecv(queue, message, kHandoffSize, OSAL_WAIT_FOREVER, nullptr) > 0;
                if (!done)
                    ok.store(false);
            }
        });
        for (auto _ : state)
            crew.round(kHandoffOps);
    }
    for (OSAL_MsgQId queue : queues)
        OSAL_msgQDelete(queue);
    if (!ok.load())
        state.SkipWithError("a send or receive failed");
    handoff_figures(state, pairs);
}

void msgq_handoff_host(benchmark::State &state)
{
    int pairs = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<HostFifo>> fifos;
    for (int i = 0; i < pairs; ++i)
        fifos.push_back(std::make_unique<HostFifo>("handoff" + std::to_string(i)));
    std::atomic<bool> ok{true};
    {
        bench::Crew crew(bench::Crew::Kind::host_threads, 2 * pairs, [&](int worker, int ops) {
            HostFifo &fifo = *fifos[static_cast<std::size_t>(worker / 2)];
            char message[kHandoffSize] = {};
            for (int i = 0; i < ops; ++i) {
                bool done = worker % 2 == 0 ? fifo.send(message, kHandoffSize, true)
                                            : fifo.receive(message, kHandoffSize, true);
                if (!done)
                    ok.store(false);
            }
        });
        for (auto _ : state)
            crew.round(kHandoffOps);
    }
    if (!ok.load())
        state.SkipWithError("a send or receive failed");
    handoff_figures(state, pairs);
}

}  // namespace

OSAL_BENCH(msgq_nowait_osal, "msgq_nowait/osal")->ArgName("bytes")->Arg(64)->Arg(2047);
OSAL_BENCH(msgq_nowait_host, "msgq_nowait/host")->ArgName("bytes")->Arg(64)->Arg(2047);
OSAL_BENCH(msgq_nowait_raw_pipe, "msgq_nowait/host_raw_pipe")->ArgName("bytes")->Arg(64)->Arg(2047);
OSAL_BENCH(msgq_nowait_raw_fifo, "msgq_nowait/host_raw_fifo")->ArgName("bytes")->Arg(64)->Arg(2047);
OSAL_BENCH(msgq_handoff_osal, "msgq_handoff/osal")->ArgName("pairs")->RangeMultiplier(2)->Range(1, 8);
OSAL_BENCH(msgq_handoff_host, "msgq_handoff/host")->ArgName("pairs")->RangeMultiplier(2)->Range(1, 8);
