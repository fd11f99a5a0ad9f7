// A libFuzzer target: each input is a program of OSAL calls against one
// hosted kernel. The calls create, use and delete every kind of object, with
// fuzzed sizes, kinds, flags, names, priorities and timeouts, and a model of
// each object predicts what every call must return. After every step the
// address limit must be the caller's again and the kernel must hold exactly
// the blocks and files that the live objects account for; after the input,
// once everything is deleted, nothing may be left.
//
// Nothing may block for good: waits are OSAL_NO_WAIT, OSAL_WAIT_FOREVER only
// where the model knows a unit, a message or room is there, receives on
// non-blocking sockets, delays 0 or refused ones.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "hooks.hpp"
#include "hostk.hpp"
#include "net/host_socket.hpp"

#include "asm/uaccess.h"
#include "linux/sched.h"

#include <osal.h>

#include "osal_task.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr std::uint32_t kLoopback4 = 0x7f000001;
constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "osal_fuzz: %s:%d: %s\n", __FILE__, __LINE__, #condition);        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The input, read front to back; zeros once it runs out.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | static_cast<std::uint32_t>(u16()) << 16); }
    // One of the values, or (for the last choice) a fuzzed word.
    template <std::size_t n> std::uint32_t pick(const std::uint32_t (&values)[n])
    {
        std::uint8_t choice = u8();
        return choice % (n + 1) == n ? u32() : values[choice % (n + 1)];
    }
    // A name of fuzzed bytes (no NUL), now and then a very long one.
    std::string name()
    {
        std::uint8_t length = u8();
        std::string text;
        for (int i = 0; i < length % 160; ++i)
            text += static_cast<char>(u8() | 1);
        if (length == 0xff)
            text = std::string(4096, '%') + text;
        return text;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// ----- the objects and their model --------------------------------------------------

constexpr int kSlots = 4;

struct Block {
    std::uint8_t *at = nullptr;
    std::uint32_t size = 0;
};

struct Sem {
    OSAL_SemId id = nullptr;
    OSAL_Uint32 kind = OSAL_SEM_NONE;
    long units = 0;  // binary, counting: units available; mutex: times we hold it
};

enum TaskKind { returns_at_once, parks_until_deleted };

struct Task {
    OSAL_TaskId id = nullptr;
    TaskKind kind = returns_at_once;
    int pid = 0;
};

struct Socket {
    OSAL_NetSockId id = -1;
    OSAL_NetSockType type = OSAL_NET_SOCK_UDP;
};

struct Queue {
    OSAL_MsgQId id = nullptr;
    OSAL_Uint32 msgSize = 0;
    long files = 0;     // the files it holds open, as counted at its creation
    long sent = 0;      // messages sent and received: each carries its number
    long received = 0;
};

struct World {
    Block blocks[kSlots];
    Sem sems[kSlots];
    Task tasks[kSlots];
    Socket sockets[kSlots];
    Queue queues[kSlots];
    bool allocation_fails = false;  // the next allocation is made to fail
    long blocks_at_start = 0;
    long files_at_start = 0;
};

OSAL_Int32 return_arg(void *arg) { return static_cast<OSAL_Int32>(reinterpret_cast<std::intptr_t>(arg)); }

// Sleeps in delays until deleted: the kill signal ends the delay early.
OSAL_Int32 park(void *)
{
    while (OSAL_taskDelay(kWaitMs) == OSAL_SUCCESS) {
    }
    return 0;
}

bool is_ipv6(OSAL_NetSockType type) { return type == OSAL_NET_SOCK_UDP_V6 || type == OSAL_NET_SOCK_TCP_V6; }

OSAL_NetAddress loopback(OSAL_NetSockType form, std::uint16_t port)
{
    OSAL_NetAddress address{};
    address.type = form;
    address.port = OSAL_netHtons(port);
    if (is_ipv6(form))
        std::memcpy(address.ipv6, kLoopback6, sizeof address.ipv6);
    else
        address.ipv4 = OSAL_netHtonl(kLoopback4);
    return address;
}

// What the live objects hold of the kernel: one block per memory block,
// semaphore, task and queue record; one file per socket, and the files a
// queue opened.
long blocks_held(const World &w)
{
    long held = 0;
    for (int i = 0; i < kSlots; ++i)
        held += (w.blocks[i].at != nullptr) + (w.sems[i].id != nullptr) + (w.tasks[i].id != nullptr) +
                (w.queues[i].id != nullptr);
    return held;
}

long files_held(const World &w)
{
    long held = 0;
    for (const Socket &s : w.sockets)
        held += s.id >= 0;
    for (const Queue &q : w.queues)
        held += q.files;
    return held;
}

void check_invariants(const World &w)
{
    FUZZ_CHECK(segment_eq(get_fs(), USER_DS));
    FUZZ_CHECK(hostk::kmalloc_live_blocks() == w.blocks_at_start + blocks_held(w));
    FUZZ_CHECK(hostk::files_open() == w.files_at_start + files_held(w));
}

// An allocating call under an armed fault must fail; otherwise succeed.
void expect_allocation(World &w, bool allocated)
{
    FUZZ_CHECK(allocated != w.allocation_fails);
}

// ----- memory ---------------------------------------------------------------------------

const std::uint32_t kSizes[] = {0, 1, 7, 64, 2047, 2048, 4096, 8192, 65536};

void mem_alloc(World &w, Input &in, Block &b)
{
    if (b.at)
        return;
    std::uint32_t size = in.pick(kSizes) % (1u << 20);
    b.at = static_cast<std::uint8_t *>(in.u8() & 1 ? OSAL_memAlloc(size, in.u32()) : OSAL_memCalloc(1, size, 0));
    expect_allocation(w, b.at != nullptr);
    b.size = size;
    if (b.at)
        std::memset(b.at, 0xa5, size);
}

void mem_calloc(World &w, Input &in, Block &b)
{
    if (b.at)
        return;
    std::uint32_t count = in.u8(), size = in.u16() % 4096;
    b.at = static_cast<std::uint8_t *>(OSAL_memCalloc(count, size, in.u32()));
    expect_allocation(w, b.at != nullptr);
    b.size = count * size;
    for (std::uint32_t i = 0; b.at && i < b.size; ++i)
        FUZZ_CHECK(b.at[i] == 0);
}

void mem_use(Input &in, Block &b)
{
    if (!b.at || b.size == 0)
        return;
    std::uint32_t half = b.size / 2;
    std::uint32_t count = half ? in.u32() % (half + 1) : 0;
    int value = static_cast<int>(in.u32());
    FUZZ_CHECK(OSAL_memSet(b.at, value, count) == b.at);
    for (std::uint32_t i = 0; i < count; ++i)
        FUZZ_CHECK(b.at[i] == static_cast<std::uint8_t>(value));
    FUZZ_CHECK(OSAL_memCpy(b.at + half, b.at, count) == b.at + half);
    FUZZ_CHECK(OSAL_memCmp(b.at, b.at + half, count) == 0);
    OSAL_randomGetOctets(b.at, static_cast<OSAL_Int32>(count));
}

void mem_free(Block &b)
{
    FUZZ_CHECK(OSAL_memFree(b.at, 0) == (b.at ? OSAL_SUCCESS : OSAL_FAIL));
    b = Block{};
}

// ----- semaphores -------------------------------------------------------------------------

const std::uint32_t kStates[] = {OSAL_SEM_AVAILABLE, OSAL_SEM_TAKEN, 2, 0xffffffffu};
const std::uint32_t kCounts[] = {0, 1, 2, 0x7fffffffu, 0xffffffffu, 0x80000000u};
const std::uint32_t kTimeouts[] = {OSAL_NO_WAIT, OSAL_WAIT_FOREVER, 1, 100, 0xfffffffeu};

void sem_create(World &w, Input &in, Sem &s)
{
    if (s.id)
        return;
    std::uint8_t kind = in.u8() % 3;
    bool valid = true;
    if (kind == 0) {
        std::uint32_t state = in.pick(kStates);
        valid = state <= OSAL_SEM_TAKEN;
        s.id = OSAL_semBinaryCreate(state);
        s = {s.id, OSAL_SEM_BINARY, state == OSAL_SEM_AVAILABLE ? 1 : 0};
    } else if (kind == 1) {
        auto count = static_cast<OSAL_Int32>(in.pick(kCounts));
        valid = count >= 0;
        s.id = OSAL_semCountCreate(count);
        s = {s.id, OSAL_SEM_COUNT, count};
    } else {
        s.id = OSAL_semMutexCreate();
        s = {s.id, OSAL_SEM_MUTEX, 0};
    }
    if (!valid)
        FUZZ_CHECK(!s.id);
    else
        expect_allocation(w, s.id != nullptr);
    if (!s.id)
        s = Sem{};
}

// Whether an acquire takes a unit now, so that even a wait cannot block.
bool unit_there(const Sem &s) { return s.units > 0 || (s.kind == OSAL_SEM_MUTEX && s.units == 0); }

void sem_acquire(Input &in, Sem &s)
{
    if (!s.id)
        return;
    OSAL_Uint32 timeout = in.pick(kTimeouts);
    bool nested = s.kind == OSAL_SEM_MUTEX && s.units > 0;
    if (timeout == OSAL_WAIT_FOREVER && !unit_there(s))
        timeout = OSAL_NO_WAIT;
    bool known = timeout == OSAL_NO_WAIT || timeout == OSAL_WAIT_FOREVER;
    bool expected = nested || (known && unit_there(s));
    FUZZ_CHECK(OSAL_semAcquire(s.id, timeout) == (expected ? OSAL_SUCCESS : OSAL_FAIL));
    if (!expected)
        return;
    s.units += s.kind == OSAL_SEM_MUTEX ? 1 : -1;
}

void sem_give(Sem &s)
{
    if (!s.id)
        return;
    bool expected = s.kind == OSAL_SEM_COUNT || (s.kind == OSAL_SEM_BINARY && s.units == 0) ||
                    (s.kind == OSAL_SEM_MUTEX && s.units > 0);
    if (s.kind == OSAL_SEM_COUNT && s.units == INT_MAX)
        return;  // the count has no ceiling but its width
    FUZZ_CHECK(OSAL_semGive(s.id) == (expected ? OSAL_SUCCESS : OSAL_FAIL));
    if (expected)
        s.units += s.kind == OSAL_SEM_MUTEX ? -1 : 1;
}

void sem_delete(Sem &s)
{
    if (!s.id)
        return;
    FUZZ_CHECK(OSAL_semDelete(s.id) == OSAL_SUCCESS);
    s = Sem{};
}

// ----- tasks ----------------------------------------------------------------------------------

const std::uint32_t kStacks[] = {0, 1, 4096, 8191, 8192, 8193, 0xffffffffu};

void task_create(World &w, Input &in, Task &t)
{
    if (t.id)
        return;
    std::string name = in.name();
    auto priority = static_cast<OSAL_Int32>(in.pick(kCounts) % 128);
    std::uint32_t stack = in.pick(kStacks);
    TaskKind kind = in.u8() & 1 ? parks_until_deleted : returns_at_once;
    void *arg = reinterpret_cast<void *>(std::intptr_t{in.u8()});
    t.id = OSAL_taskCreate(name.c_str(), priority, stack, kind == parks_until_deleted ? park : return_arg, arg);
    if (stack > OSAL_TASK_MAX_STACK_SIZE) {
        FUZZ_CHECK(!t.id);
        return;
    }
    expect_allocation(w, t.id != nullptr);
    if (!t.id)
        return;
    FUZZ_CHECK(std::strncmp(t.id->name, name.c_str(), OSAL_TASK_MAX_NAME_LEN) == 0);
    t.kind = kind;
    t.pid = t.id->threadId;
}

// A task that ended by itself can no longer be deleted: its record is then
// freed here.
void task_delete(Task &t)
{
    if (!t.id)
        return;
    if (t.kind == parks_until_deleted) {
        FUZZ_CHECK(OSAL_taskDelete(t.id) == OSAL_SUCCESS);
        FUZZ_CHECK(hostk::wait_task_exit(t.pid, kWaitMs).has_value());
    } else {
        std::optional<int> status = hostk::wait_task_exit(t.pid, kWaitMs);
        FUZZ_CHECK(status.has_value());
        FUZZ_CHECK(OSAL_taskDelete(t.id) == OSAL_FAIL);
        OSAL_memFree(t.id, 0);
    }
    t = Task{};
}

void task_misc(Input &in)
{
    FUZZ_CHECK(OSAL_taskDelay(0) == OSAL_SUCCESS);
    FUZZ_CHECK(OSAL_taskDelay(OSAL_WAIT_FOREVER) == OSAL_FAIL);
    int before = current->nice;
    auto nice = static_cast<OSAL_Int32>(in.u32());
    OSAL_taskSetUserNice(current, nice);
    FUZZ_CHECK(current->nice == (nice >= -20 && nice <= 19 ? nice : before));
    OSAL_taskSetUserNice(current, before);
}

// ----- sockets ------------------------------------------------------------------------------

void net_socket(Input &in, Socket &s)
{
    if (s.id >= 0)
        return;
    auto type = static_cast<OSAL_NetSockType>(static_cast<std::int8_t>(in.u8()) % 6);
    OSAL_Status status = OSAL_netSocket(&s.id, type);
    bool known = type >= OSAL_NET_SOCK_UDP && type <= OSAL_NET_SOCK_TCP_V6;
    FUZZ_CHECK((status == OSAL_SUCCESS) == (s.id >= 0));
    if (!known || !is_ipv6(type))
        FUZZ_CHECK(status == (known ? OSAL_SUCCESS : OSAL_FAIL));
    s.type = type;
}

void net_bind(Input &in, Socket &s)
{
    if (s.id < 0)
        return;
    auto form = in.u8() & 1 ? s.type : static_cast<OSAL_NetSockType>(in.u8() % 8);
    OSAL_NetAddress local = loopback(form, 0);
    OSAL_Status status = OSAL_netBindSocket(&s.id, &local);
    FUZZ_CHECK(status == OSAL_SUCCESS || status == OSAL_FAIL);
}

void net_option(Input &in, Socket &s)
{
    if (s.id < 0)
        return;
    auto option = static_cast<OSAL_NetSockOpt>(in.u8() % 6);
    auto value = static_cast<OSAL_Int32>(in.pick(kCounts));
    OSAL_Status status = OSAL_netSetSocketOptions(&s.id, option, value);
    if (option == OSAL_NET_SOCK_NONBLOCKING || option == OSAL_NET_SOCK_REUSE)
        FUZZ_CHECK(status == OSAL_SUCCESS);
    else if (option != OSAL_NET_IP_TOS)
        FUZZ_CHECK(status == OSAL_FAIL);
}

std::uint8_t payload[4096];

void net_send(Input &in, Socket &s, const Socket &to)
{
    if (s.id < 0 || to.id < 0)
        return;
    int port = hostk::net::host_local_port(hostk::net::socket_host_fd(to.id));
    OSAL_NetAddress address = loopback(to.type, static_cast<std::uint16_t>(port < 0 ? 0 : port));
    OSAL_Int32 wanted = in.u16() % 2049;
    OSAL_Int32 size = wanted;
    OSAL_Status status = OSAL_netSocketSendTo(&s.id, payload, &size, &address);
    FUZZ_CHECK(status == OSAL_SUCCESS ? size == wanted : status == OSAL_FAIL && size != wanted);
}

// The socket is made non-blocking first, so that the receive cannot wait.
void net_receive(Input &in, Socket &s)
{
    if (s.id < 0)
        return;
    FUZZ_CHECK(OSAL_netSetSocketOptions(&s.id, OSAL_NET_SOCK_NONBLOCKING, 1) == OSAL_SUCCESS);
    OSAL_Int32 capacity = in.u16() % (sizeof payload + 1);
    OSAL_Int32 size = capacity;
    OSAL_NetAddress from = loopback(s.type, 0);
    FUZZ_CHECK(OSAL_netSocketReceiveFrom(&s.id, payload, &size, &from) == OSAL_SUCCESS);
    FUZZ_CHECK(size <= capacity);
}

void net_close(Socket &s)
{
    if (s.id < 0)
        return;
    FUZZ_CHECK(OSAL_netCloseSocket(&s.id) == OSAL_SUCCESS);
    s = Socket{};
}

// ----- message queues ----------------------------------------------------------------------

const std::uint32_t kMsgSizes[] = {0, 1, 16, 100, 2047, 2048, 0xffffffffu};
// What a FIFO surely holds without blocking a writer: one page.
constexpr long kSurelyHeld = 4096;

void queue_create(World &w, Input &in, Queue &q, int slot)
{
    if (q.id)
        return;
    // The slot's own prefix keeps two slots off one FIFO (a name and a size
    // are one FIFO, and its messages are shared).
    std::string name = "s" + std::to_string(slot) + "-" + in.name();
    std::uint32_t msgSize = in.pick(kMsgSizes);
    bool valid = msgSize <= OSAL_MSGQ_MAX_MSG_SIZE && name.find('/') == std::string::npos;
    long files = hostk::files_open();
    q.id = OSAL_msgQCreate(name.c_str(), in.u32(), msgSize);
    if (!valid) {
        FUZZ_CHECK(!q.id);
        return;
    }
    expect_allocation(w, q.id != nullptr);
    if (q.id)
        q = {q.id, msgSize, hostk::files_open() - files, 0, 0};
}

std::uint8_t message[OSAL_MSGQ_MAX_MSG_SIZE + 2];

void queue_send(Input &in, Queue &q)
{
    if (!q.id)
        return;
    OSAL_Uint32 timeout = in.pick(kTimeouts);
    bool room = (q.sent - q.received + 1) * q.msgSize <= kSurelyHeld;
    if (timeout == OSAL_WAIT_FOREVER && !room)
        timeout = OSAL_NO_WAIT;
    std::uint8_t shift = in.u8() % 3;
    OSAL_Uint32 size = q.msgSize + shift - (shift == 2 ? 3 : 0);  // the size, one more or one less
    bool proper = size == q.msgSize && (timeout == OSAL_NO_WAIT || timeout == OSAL_WAIT_FOREVER);
    std::memset(message, static_cast<int>(q.sent & 0xff), sizeof message);
    OSAL_Int32 flag = 1;
    OSAL_Status status = OSAL_msgQSend(q.id, message, size, timeout, &flag);
    FUZZ_CHECK(flag == 0);
    if (!proper)
        FUZZ_CHECK(status == OSAL_FAIL);
    else if (room)
        FUZZ_CHECK(status == OSAL_SUCCESS);
    if (status == OSAL_SUCCESS && q.msgSize > 0)
        ++q.sent;
}

void queue_receive(Input &in, Queue &q)
{
    if (!q.id)
        return;
    OSAL_Uint32 timeout = in.pick(kTimeouts);
    bool waiting = q.sent > q.received;
    if (timeout == OSAL_WAIT_FOREVER && !waiting)
        timeout = OSAL_NO_WAIT;
    OSAL_Uint32 size = q.msgSize + (in.u8() % 3) - 1;  // one less, exactly, one more
    bool proper = size != q.msgSize - 1 && (timeout == OSAL_NO_WAIT || timeout == OSAL_WAIT_FOREVER);
    std::memset(message, 0xee, sizeof message);
    OSAL_Int32 flag = 1;
    OSAL_Int32 got = OSAL_msgQRecv(q.id, message, size, timeout, &flag);
    FUZZ_CHECK(flag == 0);
    bool expected = proper && waiting;
    FUZZ_CHECK(got == (expected ? static_cast<OSAL_Int32>(q.msgSize) : -1));
    if (!expected)
        return;
    for (OSAL_Uint32 i = 0; i < q.msgSize; ++i)
        FUZZ_CHECK(message[i] == static_cast<std::uint8_t>(q.received & 0xff));
    FUZZ_CHECK(message[q.msgSize] == 0xee);
    ++q.received;
}

void queue_delete(Queue &q)
{
    if (!q.id)
        return;
    FUZZ_CHECK(OSAL_msgQDelete(q.id) == OSAL_SUCCESS);
    q = Queue{};
}

// ----- null handles ----------------------------------------------------------------------------

void null_handles()
{
    FUZZ_CHECK(OSAL_semAcquire(nullptr, OSAL_NO_WAIT) == OSAL_FAIL);
    FUZZ_CHECK(OSAL_semGive(nullptr) == OSAL_FAIL);
    FUZZ_CHECK(OSAL_semDelete(nullptr) == OSAL_FAIL);
    FUZZ_CHECK(OSAL_taskDelete(nullptr) == OSAL_FAIL);
    FUZZ_CHECK(OSAL_taskCreate(nullptr, 1, 0, return_arg, nullptr) == nullptr);
    FUZZ_CHECK(OSAL_taskCreate("x", 1, 0, nullptr, nullptr) == nullptr);
    FUZZ_CHECK(OSAL_netSocket(nullptr, OSAL_NET_SOCK_UDP) == OSAL_FAIL);
    OSAL_NetSockId none = -1;
    OSAL_NetAddress any = loopback(OSAL_NET_SOCK_UDP, 0);
    OSAL_Int32 size = 1;
    FUZZ_CHECK(OSAL_netBindSocket(&none, &any) == OSAL_FAIL);
    FUZZ_CHECK(OSAL_netSocketSendTo(&none, payload, &size, &any) == OSAL_FAIL && size == 1);
    FUZZ_CHECK(OSAL_netSocketReceiveFrom(&none, payload, &size, &any) == OSAL_FAIL && size == 1);
    FUZZ_CHECK(OSAL_netCloseSocket(&none) == OSAL_SUCCESS);
    OSAL_Int32 flag = 1;
    FUZZ_CHECK(OSAL_msgQCreate(nullptr, 0, 1) == nullptr);
    FUZZ_CHECK(OSAL_msgQSend(nullptr, payload, 1, OSAL_NO_WAIT, &flag) == OSAL_FAIL && flag == 0);
    flag = 1;
    FUZZ_CHECK(OSAL_msgQRecv(nullptr, payload, 1, OSAL_NO_WAIT, &flag) == -1 && flag == 0);
    FUZZ_CHECK(OSAL_msgQDelete(nullptr) == OSAL_FAIL);
}

// ----- the program ------------------------------------------------------------------------------

void step(World &w, Input &in)
{
    std::uint8_t op = in.u8();
    int slot = in.u8() % kSlots;
    switch (op % 24) {
    case 0: mem_alloc(w, in, w.blocks[slot]); break;
    case 1: mem_calloc(w, in, w.blocks[slot]); break;
    case 2: mem_use(in, w.blocks[slot]); break;
    case 3: mem_free(w.blocks[slot]); break;
    case 4: sem_create(w, in, w.sems[slot]); break;
    case 5: sem_acquire(in, w.sems[slot]); break;
    case 6: sem_give(w.sems[slot]); break;
    case 7: sem_delete(w.sems[slot]); break;
    case 8: task_create(w, in, w.tasks[slot]); break;
    case 9: task_delete(w.tasks[slot]); break;
    case 10: task_misc(in); break;
    case 11: net_socket(in, w.sockets[slot]); break;
    case 12: net_bind(in, w.sockets[slot]); break;
    case 13: net_option(in, w.sockets[slot]); break;
    case 14: net_send(in, w.sockets[slot], w.sockets[in.u8() % kSlots]); break;
    case 15: net_receive(in, w.sockets[slot]); break;
    case 16: net_close(w.sockets[slot]); break;
    case 17: null_handles(); break;
    case 18: queue_create(w, in, w.queues[slot], slot); break;
    case 19: queue_send(in, w.queues[slot]); break;
    case 20: queue_receive(in, w.queues[slot]); break;
    case 21: queue_delete(w.queues[slot]); break;
    default:
        // The next allocation fails (an allocating step must then refuse).
        w.allocation_fails = true;
        hostk::kmalloc_fail_nth(1);
        step(w, in);
        hostk::kmalloc_fail_nth(0);
        w.allocation_fails = false;
        return;
    }
}

void release_all(World &w)
{
    for (int i = 0; i < kSlots; ++i) {
        mem_free(w.blocks[i]);
        while (w.sems[i].kind == OSAL_SEM_MUTEX && w.sems[i].units > 0)
            sem_give(w.sems[i]);
        sem_delete(w.sems[i]);
        task_delete(w.tasks[i]);
        net_close(w.sockets[i]);
        queue_delete(w.queues[i]);
    }
}

// The fuzzer's thread is a user process for the whole run. It is never
// ended: the kernel's tables are gone before static objects would end it.
hostk::UserProcess *process = nullptr;
std::size_t tasks_at_boot = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Queues need their directory, in a root of the fuzzer's own. It goes
    // when the run ends normally; after a finding it stays, for a look.
    static char root[] = "/tmp/osal-fuzz-XXXXXX";
    if (!mkdtemp(root))
        std::abort();
    std::atexit([] { std::filesystem::remove_all(root); });
    std::filesystem::create_directories(std::filesystem::path(root) / "var/tmp/osal");
    hostk::BootOptions options;
    options.root = root;
    hostk::boot(options);
    process = new hostk::UserProcess("fuzz");
    tasks_at_boot = hostk::task_count();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    World w;
    w.blocks_at_start = hostk::kmalloc_live_blocks();
    w.files_at_start = hostk::files_open();
    for (int steps = 0; steps < 256 && !in.done(); ++steps) {
        step(w, in);
        check_invariants(w);
    }
    release_all(w);
    check_invariants(w);
    for (int i = 0; i < 10000 && hostk::task_count() > tasks_at_boot; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FUZZ_CHECK(hostk::task_count() == tasks_at_boot);
    hostk::clear_log();
    return 0;
}
