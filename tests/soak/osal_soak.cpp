// The soak: the semaphore, queue, task-churn and network stress loops run together
// for a set time, one worker group per processor, against one hosted
// kernel. Every operation's result is checked; at the end every object is
// gone, the kernel heap is back where it started and the process has not
// grown. The last line says how it went:
//   soak: N operations, F failures, memory S KiB at start, E KiB at end
// and the exit status is non-zero when F > 0 or memory grew.
//
// The time in seconds comes from OSAL_SOAK_SECONDS (so that a sanitizer run
// can shorten it), else SOAK_SECONDS, else 600.
//
// osal_soak --limits runs the same under a descriptor limit of 1024 (the
// usual ulimit -n), and, once warm, a thread takes every descriptor left and
// (outside the sanitizers) fills the heap under an address-space limit,
// holds them a moment and gives them back, again and again. A create may
// then be refused, as documented (null, OSAL_FAIL), and is counted as such;
// everything else is judged as always: no crash, no hang, every message
// and datagram received whole and in order.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exhaustion.hpp"
#include "hooks.hpp"
#include "hostk.hpp"
#include "net/host_socket.hpp"

#include "linux/sched.h"

#include <osal.h>

#include "osal_task.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 60000;
constexpr rlim_t kDescriptorLimit = 1024;
constexpr std::uint32_t kLoopback4 = 0x7f000001;
// Growth of the resident set that is not taken as growth: allocator arenas
// and cached thread stacks settle within it.
constexpr long kMemorySlackKiB = 16 * 1024;
// Under a sanitizer the resident set grows with the sanitizer's own
// bookkeeping (AddressSanitizer holds freed memory in quarantine, up to a
// quarter of a gigabyte), so growth is told but not judged there; the
// kernel heap's count is judged in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kJudgeMemory = false;
#else
constexpr bool kJudgeMemory = true;
#endif

std::atomic<bool> stopping{false};
std::atomic<long> operations{0};
std::atomic<long> failures{0};
// Under --limits: creates refused for want of resources, and how often the
// pressure thread took everything.
bool under_limits = false;
std::atomic<long> refusals{0};
long descriptor_droughts = 0, heap_droughts = 0;

// Counts one checked operation; a failed one is told (the first few).
void check(bool ok, const char *what)
{
    operations.fetch_add(1, std::memory_order_relaxed);
    if (ok)
        return;
    if (failures.fetch_add(1) < 20)
        std::fprintf(stderr, "soak: failed: %s\n", what);
}

// A create: it must succeed, but under --limits it may be refused. Whether
// the object was made.
bool made(bool ok, const char *what)
{
    if (!ok && under_limits) {
        refusals.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    check(ok, what);
    return ok;
}

long seconds_to_run()
{
    for (const char *name : {"OSAL_SOAK_SECONDS", "SOAK_SECONDS"}) {
        if (const char *value = std::getenv(name); value && *value)
            return std::max(1L, std::strtol(value, nullptr, 10));
    }
    return 600;
}

long resident_kib()
{
    long pages = 0, resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool wait_exit(OSAL_TaskId task, int expected)
{
    std::optional<int> status = hostk::wait_task_exit(task->threadId, kWaitMs);
    return status && *status == expected;
}

// Frees the record of a task that ended by itself.
void reap(OSAL_TaskId task) { OSAL_memFree(task, 0); }

// ----- semaphores: two tasks of a group play ping-pong; the second also
// takes a mutex that all groups share, nested, around a shared counter.

struct Shared {
    OSAL_SemId mutex = nullptr;
    long counter = 0;  // under mutex
    std::atomic<long> increments{0};
};

struct Group {
    Shared *shared = nullptr;
    OSAL_SemId ping = nullptr, pong = nullptr;
    std::atomic<bool> server_done{false};
    OSAL_TaskId client = nullptr, server = nullptr;
    // The queue between producer and consumer, made by the consumer in the
    // file table that all tasks share.
    std::atomic<OSAL_MsgQId> queue{nullptr};
    OSAL_TaskId producer = nullptr, consumer = nullptr;
    // Given by the producer once its last send has returned: the consumer
    // deletes the queue only then, as nobody may use a deleted handle.
    OSAL_SemId produced = nullptr;
};

OSAL_Int32 ping_client(void *arg)
{
    Group *g = static_cast<Group *>(arg);
    while (!stopping.load(std::memory_order_relaxed)) {
        check(OSAL_semGive(g->ping) == OSAL_SUCCESS, "give ping");
        check(OSAL_semAcquire(g->pong, OSAL_WAIT_FOREVER) == OSAL_SUCCESS, "acquire pong");
    }
    g->server_done = true;
    OSAL_semGive(g->ping);
    return 0;
}

OSAL_Int32 ping_server(void *arg)
{
    Group *g = static_cast<Group *>(arg);
    Shared *s = g->shared;
    for (;;) {
        check(OSAL_semAcquire(g->ping, OSAL_WAIT_FOREVER) == OSAL_SUCCESS, "acquire ping");
        if (g->server_done.load())
            return 0;
        check(OSAL_semAcquire(s->mutex, OSAL_WAIT_FOREVER) == OSAL_SUCCESS, "acquire mutex");
        check(OSAL_semAcquire(s->mutex, 100) == OSAL_SUCCESS, "nested acquire");
        ++s->counter;
        check(OSAL_semGive(s->mutex) == OSAL_SUCCESS, "nested give");
        check(OSAL_semGive(s->mutex) == OSAL_SUCCESS, "give mutex");
        s->increments.fetch_add(1, std::memory_order_relaxed);
        check(OSAL_semGive(g->pong) == OSAL_SUCCESS, "give pong");
    }
}

// ----- queues: a producer task sends numbered messages that a consumer
// task takes in order, both waiting; the last message, -1, ends both.

constexpr OSAL_Uint32 kMessage = 64;

struct Message {
    long sequence;
    char text[kMessage - sizeof(long)];
};
static_assert(sizeof(Message) == kMessage);

OSAL_Int32 consumer(void *arg)
{
    Group *g = static_cast<Group *>(arg);
    char name[32];
    std::snprintf(name, sizeof name, "soak%p", static_cast<void *>(g));
    OSAL_MsgQId queue = OSAL_msgQCreate(name, 0, kMessage);
    check(queue != nullptr, "queue create");
    g->queue = queue;
    if (!queue)
        return 1;
    for (long expected = 0;; ++expected) {
        Message m{};
        OSAL_Int32 got = OSAL_msgQRecv(queue, &m, sizeof m, OSAL_WAIT_FOREVER, nullptr);
        check(got == static_cast<OSAL_Int32>(kMessage), "queue receive");
        if (got != static_cast<OSAL_Int32>(kMessage) || m.sequence < 0)
            break;
        check(m.sequence == expected, "queue order");
    }
    check(OSAL_semAcquire(g->produced, OSAL_WAIT_FOREVER) == OSAL_SUCCESS, "producer done");
    check(OSAL_msgQDelete(queue) == OSAL_SUCCESS, "queue delete");
    return 0;
}

OSAL_Int32 producer(void *arg)
{
    Group *g = static_cast<Group *>(arg);
    OSAL_MsgQId queue;
    while (!(queue = g->queue.load()))
        OSAL_taskDelay(10);
    Message m{};
    for (m.sequence = 0; !stopping.load(std::memory_order_relaxed); ++m.sequence)
        check(OSAL_msgQSend(queue, &m, sizeof m, OSAL_WAIT_FOREVER, nullptr) == OSAL_SUCCESS, "queue send");
    m.sequence = -1;
    check(OSAL_msgQSend(queue, &m, sizeof m, OSAL_WAIT_FOREVER, nullptr) == OSAL_SUCCESS, "queue last send");
    OSAL_semGive(g->produced);
    return 0;
}

// A queue of the group's own process, made, used without waiting and
// deleted each round; its FIFO stays and is opened again the next time.
// Each group has names of its own: a name and size are one FIFO.
void queue_round(int group, long round)
{
    char name[32];
    std::snprintf(name, sizeof name, "churn%d", group);
    OSAL_MsgQId queue = OSAL_msgQCreate(name, 0, static_cast<OSAL_Uint32>(round % 4 + 1));
    if (!made(queue != nullptr, "churn queue create"))
        return;
    char out[4] = {1, 2, 3, 4}, in[4] = {};
    OSAL_Uint32 size = static_cast<OSAL_Uint32>(round % 4 + 1);
    check(OSAL_msgQSend(queue, out, size, OSAL_NO_WAIT, nullptr) == OSAL_SUCCESS, "churn send");
    check(OSAL_msgQRecv(queue, in, sizeof in, OSAL_NO_WAIT, nullptr) == static_cast<OSAL_Int32>(size) &&
              std::memcmp(in, out, size) == 0,
          "churn receive");
    check(OSAL_msgQRecv(queue, in, sizeof in, OSAL_NO_WAIT, nullptr) == -1, "churn queue empty");
    check(OSAL_msgQDelete(queue) == OSAL_SUCCESS, "churn queue delete");
}

// A counting semaphore's units, created and deleted each round.
void count_round()
{
    OSAL_SemId sem = OSAL_semCountCreate(0);
    if (!made(sem != nullptr, "count create"))
        return;
    for (int i = 0; i < 3; ++i)
        check(OSAL_semGive(sem) == OSAL_SUCCESS, "count give");
    for (int i = 0; i < 3; ++i)
        check(OSAL_semAcquire(sem, OSAL_NO_WAIT) == OSAL_SUCCESS, "count acquire");
    check(OSAL_semAcquire(sem, OSAL_NO_WAIT) == OSAL_FAIL, "count exhausted");
    check(OSAL_semDelete(sem) == OSAL_SUCCESS, "count delete");
}

// ----- task churn: tasks that return at once, and tasks deleted in a delay.

OSAL_Int32 returns_arg(void *arg) { return static_cast<OSAL_Int32>(reinterpret_cast<std::intptr_t>(arg)); }

OSAL_Int32 parks(void *arg)
{
    // Deleted while it sleeps: the delay fails, and so does the next.
    bool cut = OSAL_taskDelay(kWaitMs) == OSAL_FAIL && OSAL_taskDelay(kWaitMs) == OSAL_FAIL;
    static_cast<std::atomic<int> *>(arg)->store(cut ? 1 : 2);
    return 0;
}

void churn_round(long round)
{
    int status = static_cast<int>(round & 0x7f);
    OSAL_TaskId task = OSAL_taskCreate("churn", 10, 0, returns_arg, reinterpret_cast<void *>(std::intptr_t{status}));
    if (made(task != nullptr, "task create")) {
        check(wait_exit(task, status), "task exit status");
        check(OSAL_taskDelete(task) == OSAL_FAIL, "delete of an ended task");
        reap(task);
    }
    if (round % 8)
        return;
    std::atomic<int> outcome{0};
    task = OSAL_taskCreate("parker", 10, 8192, parks, &outcome);
    if (!made(task != nullptr, "parker create"))
        return;
    int pid = task->threadId;
    check(OSAL_taskDelete(task) == OSAL_SUCCESS, "task delete");
    check(hostk::wait_task_exit(pid, kWaitMs).has_value(), "deleted task ends");
    check(outcome.load() == 1, "deleted task's delays fail");
}

// ----- network: one datagram at a time around a loopback socket pair.

struct Pair {
    OSAL_NetSockId a = -1, b = -1;
    OSAL_NetAddress to_b{};
};

bool open_pair(Pair &p)
{
    OSAL_NetAddress local{};
    local.type = OSAL_NET_SOCK_UDP;
    local.ipv4 = OSAL_netHtonl(kLoopback4);
    bool ok = OSAL_netSocket(&p.a, OSAL_NET_SOCK_UDP) == OSAL_SUCCESS &&
              OSAL_netSocket(&p.b, OSAL_NET_SOCK_UDP) == OSAL_SUCCESS &&
              OSAL_netBindSocket(&p.a, &local) == OSAL_SUCCESS && OSAL_netBindSocket(&p.b, &local) == OSAL_SUCCESS &&
              OSAL_netSetSocketOptions(&p.b, OSAL_NET_SOCK_NONBLOCKING, 1) == OSAL_SUCCESS;
    p.to_b = local;
    p.to_b.port = OSAL_netHtons(static_cast<OSAL_Uint16>(hostk::net::host_local_port(hostk::net::socket_host_fd(p.b))));
    return ok;
}

void close_pair(Pair &p)
{
    OSAL_netCloseSocket(&p.a);
    OSAL_netCloseSocket(&p.b);
}

// The receive does not block: it is retried (yielding) until the datagram is
// there or a generous while has passed.
void net_round(Pair &p, long round)
{
    char out[64], in[sizeof out + 8];
    std::snprintf(out, sizeof out, "datagram %ld", round);
    OSAL_Int32 size = sizeof out;
    check(OSAL_netSocketSendTo(&p.a, out, &size, &p.to_b) == OSAL_SUCCESS && size == sizeof out, "send");
    Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        OSAL_NetAddress from = p.to_b;
        size = sizeof in;
        bool called = OSAL_netSocketReceiveFrom(&p.b, in, &size, &from) == OSAL_SUCCESS;
        if (called && size >= 0) {
            check(size == sizeof out && std::memcmp(in, out, sizeof out) == 0, "receive whole");
            return;
        }
        if (!called || Clock::now() > give_up) {
            check(false, "receive");
            return;
        }
        std::this_thread::yield();
    }
}

// ----- a group's own thread: a process of its own that drives the churn,
// the counting semaphore and the network while its two tasks play.

void group_main(int group)
{
    hostk::UserProcess self("soak");
    Pair pair;
    check(open_pair(pair), "socket pair");
    for (long round = 0; !stopping.load(std::memory_order_relaxed); ++round) {
        churn_round(round);
        count_round();
        queue_round(group, round);
        net_round(pair, round);
    }
    close_pair(pair);
}

bool start_group(Group &g, Shared &shared)
{
    g.shared = &shared;
    g.ping = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    g.pong = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    g.produced = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    g.server = OSAL_taskCreate("server", 10, 0, ping_server, &g);
    g.client = OSAL_taskCreate("client", 10, 0, ping_client, &g);
    g.consumer = OSAL_taskCreate("consumer", 10, 0, consumer, &g);
    g.producer = OSAL_taskCreate("producer", 10, 0, producer, &g);
    return g.ping && g.pong && g.produced && g.server && g.client && g.consumer && g.producer;
}

void end_group(Group &g)
{
    check(wait_exit(g.client, 0), "client ends");
    check(wait_exit(g.server, 0), "server ends");
    check(wait_exit(g.producer, 0), "producer ends");
    check(wait_exit(g.consumer, 0), "consumer ends");
    for (OSAL_TaskId task : {g.client, g.server, g.producer, g.consumer})
        reap(task);
    for (OSAL_SemId sem : {g.ping, g.pong, g.produced})
        OSAL_semDelete(sem);
}

// ----- under --limits: the resources taken away and given back, again and
// again, while everything else runs.

void pressure_main()
{
    constexpr auto kHeld = std::chrono::milliseconds(20);
    constexpr auto kBetween = std::chrono::milliseconds(30);
    while (!stopping.load(std::memory_order_relaxed)) {
        {
            DescriptorsTaken descriptors(kDescriptorLimit);
            ++descriptor_droughts;
            std::this_thread::sleep_for(kHeld);
        }
        std::this_thread::sleep_for(kBetween);
        if (kHeapCanBeExhausted) {
            HeapExhausted heap;
            ++heap_droughts;
            std::this_thread::sleep_for(kHeld);
        }
        std::this_thread::sleep_for(kBetween);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    under_limits = argc == 2 && std::strcmp(argv[1], "--limits") == 0;
    if (argc > 1 && !under_limits) {
        std::fprintf(stderr, "usage: osal_soak [--limits]\n");
        return 2;
    }
    if (under_limits) {
        rlimit descriptors{};
        getrlimit(RLIMIT_NOFILE, &descriptors);
        descriptors.rlim_cur = std::min<rlim_t>(descriptors.rlim_cur, kDescriptorLimit);
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }
    long seconds = seconds_to_run();
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    // Queues need their directory, in a root of the soak's own.
    char root[] = "/tmp/osal-soak-XXXXXX";
    if (!mkdtemp(root)) {
        std::perror("soak: mkdtemp");
        return 1;
    }
    std::filesystem::create_directories(std::filesystem::path(root) / "var/tmp/osal");
    hostk::BootOptions options;
    options.root = root;
    hostk::boot(options);
    long blocks_at_start = hostk::kmalloc_live_blocks();
    long files_at_start = hostk::files_open();
    std::size_t tasks_at_start = hostk::task_count();
    std::printf("soak: %ld s, %u worker groups\n", seconds, cores);
    std::fflush(stdout);

    Clock::time_point start = Clock::now();
    Shared shared;
    std::vector<std::thread> threads;
    auto groups = std::make_unique<Group[]>(cores);
    {
        hostk::UserProcess self("soak-main");
        shared.mutex = OSAL_semMutexCreate();
        check(shared.mutex != nullptr, "shared mutex");
        for (unsigned i = 0; i < cores; ++i) {
            check(start_group(groups[i], shared), "group start");
            threads.emplace_back(group_main, static_cast<int>(i));
        }
    }

    // The resident set at start is taken once everything runs and has
    // warmed up: stacks, arenas and the kernel's tables are in place then.
    auto deadline = start + std::chrono::seconds(seconds);
    auto warm = start + std::chrono::seconds(std::min(10L, std::max(1L, seconds / 10)));
    std::this_thread::sleep_until(warm);
    long memory_at_start = resident_kib();
    std::thread pressure;
    if (under_limits)
        pressure = std::thread(pressure_main);
    std::this_thread::sleep_until(deadline);
    stopping = true;
    if (pressure.joinable())
        pressure.join();

    for (std::thread &thread : threads)
        thread.join();
    {
        hostk::UserProcess self("soak-main");
        for (unsigned i = 0; i < cores; ++i)
            end_group(groups[i]);
        check(shared.counter == shared.increments.load(), "mutex kept the counter");
        OSAL_semDelete(shared.mutex);
    }
    long memory_at_end = resident_kib();

    check(hostk::kmalloc_live_blocks() == blocks_at_start, "kernel heap back to its start");
    check(hostk::files_open() == files_at_start, "every file closed");
    for (int i = 0; i < 1000 && hostk::task_count() > tasks_at_start; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    check(hostk::task_count() == tasks_at_start, "every task ended");
    hostk::shutdown();
    std::filesystem::remove_all(root);

    bool grew = memory_at_end > memory_at_start + kMemorySlackKiB;
    if (grew)
        std::fprintf(stderr, "soak: memory grew by %ld KiB%s\n", memory_at_end - memory_at_start,
                     kJudgeMemory ? "" : " (not judged under a sanitizer)");
    grew &= kJudgeMemory;
    if (under_limits)
        std::printf("soak: under limits: %ld creates refused, %ld times out of descriptors, %ld out of heap\n",
                    refusals.load(), descriptor_droughts, heap_droughts);
    std::printf("soak: %ld operations, %ld failures, memory %ld KiB at start, %ld KiB at end\n",
                operations.load(), failures.load(), memory_at_start, memory_at_end);
    return failures.load() == 0 && !grew ? 0 : 1;
}
