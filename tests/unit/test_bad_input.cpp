// Bad input, one table: null handles and pointers, values outside every
// enumeration and timeout, sizes at and around every limit, names at the
// lengths that matter, and the deleted handles whose outcome is defined.
// Each case must give its documented result and change nothing else: no
// block, no file, no log line beyond the documented one, the address limit
// as it was.
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "arch/mips/abi.hpp"
#include "net/host_socket.hpp"
#include "sem_support.hpp"
#include "syscall_helpers.hpp"

#include "asm/uaccess.h"
#include "linux/fs.h"
#include "linux/sched.h"

#include <osal.h>

#include "osal_internal.h"
#include "osal_task.h"

namespace {

constexpr int kWaitMs = 20000;

// ----- helpers --------------------------------------------------------------------

// A name of n characters made of "%", "/" and letters, so that a name used
// as a format or as a path shows at once.
std::string name_of(std::size_t n)
{
    const std::string pattern = "%s/%n%d";
    std::string name;
    while (name.size() < n)
        name += pattern[name.size() % pattern.size()];
    return name;
}

// A zero-filled semaphore record, and one with a kind beyond the three.
struct FakeSem {
    OSAL_SemObj record{};
    OSAL_SemId id() { return &record; }
};

// Each timeout that is neither OSAL_NO_WAIT nor OSAL_WAIT_FOREVER fails at
// once and leaves the semaphore as it was.
bool refuses_odd_timeouts(OSAL_SemId sem)
{
    bool all = true;
    int count = count_of(sem);
    for (OSAL_Uint32 timeout : {1u, 100u, 1000u, 0x7fffffffu, 0x80000000u, 0xfffffffeu})
        all &= OSAL_semAcquire(sem, timeout) == OSAL_FAIL && count_of(sem) == count;
    OSAL_semDelete(sem);
    return all;
}

OSAL_Int32 returns_zero(void *) { return 0; }

// Keeps the task's command name: its task_struct goes when it ends.
OSAL_Int32 copies_comm(void *comm)
{
    std::memcpy(comm, current->comm, TASK_COMM_LEN);
    return 0;
}

// Frees the record of a task that ended by itself; true when the task did
// end.
bool reap(OSAL_TaskId task)
{
    bool ended = hostk::wait_task_exit(task->threadId, kWaitMs).has_value();
    OSAL_memFree(task, 0);
    return ended;
}

// A task created with the name: the stored name is its first 127
// characters, the command name its first 15, both literal.
template <std::size_t length> bool task_named()
{
    std::string name = name_of(length);
    char comm[TASK_COMM_LEN] = {};
    OSAL_TaskId task = OSAL_taskCreate(name.c_str(), 10, 0, copies_comm, comm);
    if (!task)
        return false;
    bool stored = task->name == name.substr(0, OSAL_TASK_MAX_NAME_LEN);
    // The task has written its command name once reap saw it end.
    return reap(task) && stored && std::string(comm) == name.substr(0, TASK_COMM_LEN - 1);
}

template <OSAL_Uint32 stack> bool task_with_stack()
{
    OSAL_TaskId task = OSAL_taskCreate("stack", 10, stack, returns_zero, nullptr);
    return task && reap(task);
}

bool nice_unchanged(OSAL_Int32 nice)
{
    int before = current->nice;
    OSAL_taskSetUserNice(current, nice);
    return current->nice == before;
}

// A socket of the kind, closed again; the identifier stays -1 on refusal.
bool socket_refused(OSAL_NetSockType type)
{
    OSAL_NetSockId id = 7;
    return OSAL_netSocket(&id, type) == OSAL_FAIL && id == -1;
}

// An open UDP socket for the cases that need one; closed at scope end.
struct Udp {
    OSAL_NetSockId id = -1;
    Udp() { OSAL_netSocket(&id, OSAL_NET_SOCK_UDP); }
    ~Udp() { OSAL_netCloseSocket(&id); }
};

OSAL_NetAddress loopback()
{
    OSAL_NetAddress address{};
    address.type = OSAL_NET_SOCK_UDP;
    address.ipv4 = OSAL_netHtonl(0x7f000001);
    return address;
}

// A closed identifier: the number of a socket opened and closed again.
OSAL_NetSockId closed_socket()
{
    OSAL_NetSockId id = -1;
    OSAL_netSocket(&id, OSAL_NET_SOCK_UDP);
    OSAL_netCloseSocket(&id);
    return id;
}

bool send_refused(OSAL_NetSockId id)
{
    OSAL_NetAddress to = loopback();
    char data[4] = {};
    OSAL_Int32 size = sizeof data;
    return OSAL_netSocketSendTo(&id, data, &size, &to) == OSAL_FAIL && size == sizeof data;
}

bool receive_refused(OSAL_NetSockId id, void *buffer, OSAL_Int32 size)
{
    OSAL_NetAddress from = loopback();
    OSAL_NetAddress before = from;
    OSAL_Int32 wanted = size;
    return OSAL_netSocketReceiveFrom(&id, buffer, &size, &from) == OSAL_FAIL && size == wanted &&
           std::memcmp(&from, &before, sizeof from) == 0;
}

// What the options change: the file's flags and the host socket's reuse.
struct SocketState {
    unsigned int flags;
    int reuse;
    bool operator==(const SocketState &) const = default;
};

SocketState state_of(OSAL_NetSockId id)
{
    struct file *f = fget(static_cast<unsigned int>(id));
    SocketState state{f->f_flags, -1};
    fput(f);
    socklen_t length = sizeof state.reuse;
    getsockopt(hostk::net::socket_host_fd(id), SOL_SOCKET, SO_REUSEADDR, &state.reuse, &length);
    return state;
}

bool option_refused(OSAL_NetSockOpt option)
{
    Udp udp;
    SocketState before = state_of(udp.id);
    return OSAL_netSetSocketOptions(&udp.id, option, 1) == OSAL_FAIL && state_of(udp.id) == before;
}

// Message queues. The directory of the queues in this test's root.
std::filesystem::path queue_dir;

std::size_t fifo_count()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(queue_dir))
        ++count;
    return count;
}

// A refused create makes no FIFO.
bool create_refused(const char *name, OSAL_Uint32 msgSize)
{
    std::size_t fifos = fifo_count();
    return OSAL_msgQCreate(name, 0, msgSize) == nullptr && fifo_count() == fifos;
}

// A name of "%" and letters (no "/", which would leave the directory). Up
// to 103 characters the queue is made, on a FIFO whose path holds the name
// and the whole size suffix in its 126 characters; a longer name, whose path
// would lose part of the suffix, is refused.
constexpr std::size_t kLongestQueueName = 126 - (sizeof OSAL_MSGQ_DIR - 1) - (sizeof "-0000000a" - 1);
template <std::size_t length> bool queue_named()
{
    std::string name;
    while (name.size() < length)
        name += name.size() % 3 ? 'q' : '%';
    if (length > kLongestQueueName)
        return create_refused(name.c_str(), 10);
    OSAL_MsgQId q = OSAL_msgQCreate(name.c_str(), 0, 10);
    bool there = std::filesystem::exists(queue_dir / (name + "-0000000a"));
    return q && OSAL_msgQDelete(q) == OSAL_SUCCESS && there;
}

// The same name with a "/" in it is refused.
template <std::size_t length> bool queue_named_with_slash() { return create_refused(name_of(length).c_str(), 10); }

template <OSAL_Uint32 size> bool queue_of_size()
{
    OSAL_MsgQId q = OSAL_msgQCreate("sized", 0, size);
    std::string text(size, 'm'), back(size + 1, '\0');
    bool moved = q && OSAL_msgQSend(q, text.data(), size, OSAL_NO_WAIT, nullptr) == OSAL_SUCCESS &&
                 OSAL_msgQRecv(q, back.data(), size + 1, OSAL_NO_WAIT, nullptr) == (size ? OSAL_Int32{size} : -1);
    return moved && OSAL_msgQDelete(q) == OSAL_SUCCESS && (size == 0 || back.compare(0, size, text) == 0);
}

// A queue of 16-octet messages holding the given number of messages.
struct Queue {
    static constexpr OSAL_Uint32 kSize = 16;
    OSAL_MsgQId q = OSAL_msgQCreate("bad", 0, kSize);
    char message[kSize + 1] = "sixteen octets!";
    explicit Queue(int messages = 0)
    {
        for (int i = 0; i < messages; ++i)
            OSAL_msgQSend(q, message, kSize, OSAL_NO_WAIT, nullptr);
    }
    ~Queue() { OSAL_msgQDelete(q); }
    // Whether exactly one message is there (taken out to see).
    bool holds_one()
    {
        char buffer[kSize];
        return OSAL_msgQRecv(q, buffer, kSize, OSAL_NO_WAIT, nullptr) == OSAL_Int32{kSize} &&
               OSAL_msgQRecv(q, buffer, kSize, OSAL_NO_WAIT, nullptr) == -1;
    }
    bool empty()
    {
        char buffer[kSize];
        return OSAL_msgQRecv(q, buffer, kSize, OSAL_NO_WAIT, nullptr) == -1;
    }
};

// A refused send writes nothing and clears the flag.
bool queue_send_refused(OSAL_Uint32 size, OSAL_Uint32 timeout)
{
    Queue queue;
    OSAL_Int32 flag = 1;
    return OSAL_msgQSend(queue.q, queue.message, size, timeout, &flag) == OSAL_FAIL && flag == 0 && queue.empty();
}

// A refused receive reads nothing and clears the flag.
bool queue_receive_refused(OSAL_Uint32 size, OSAL_Uint32 timeout)
{
    Queue queue(1);
    char buffer[Queue::kSize + 1];
    OSAL_Int32 flag = 1;
    return OSAL_msgQRecv(queue.q, buffer, size, timeout, &flag) == -1 && flag == 0 && queue.holds_one();
}

// The largest block the target's kmalloc hands out (KMALLOC_MAX_SIZE).
constexpr OSAL_Uint32 kKmallocMax = 4u << 20;

bool alloc_refused(OSAL_Uint32 size)
{
    long calls = hostk::kmalloc_calls();
    return OSAL_memAlloc(size, 0) == nullptr && hostk::kmalloc_calls() == calls + 1;
}

// "ab" formatted into a buffer of 'x': whether the result is as expected and
// the buffer then starts with the written bytes, with 'x' after them.
bool formatted(OSAL_Uint32 size, OSAL_Int32 result, std::string_view written)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    return OSAL_snprintf(buffer, size, "%s", "ab") == result &&
           written.compare(0, written.size(), buffer, written.size()) == 0 &&
           std::all_of(buffer + written.size(), buffer + sizeof buffer, [](char c) { return c == 'x'; });
}

// ----- the table -------------------------------------------------------------------

struct Case {
    const char *name;
    bool (*call)();    // true: the documented result (and nothing else changed that it sees)
    const char *log = "";  // the documented log lines
};

const char kSemLine90[] = "osal_sem:90\n\n";
const char kSemLine167[] = "osal_sem:167\n\n";

const Case kCases[] = {
    // Memory.
    {"memFree_null", [] { return OSAL_memFree(nullptr, 0) == OSAL_FAIL; }},
    {"memAlloc_kmalloc_max",
     [] {
         void *block = OSAL_memAlloc(kKmallocMax, 0);
         return block && OSAL_memFree(block, 0) == OSAL_SUCCESS;
     }},
    {"memAlloc_above_kmalloc_max", [] { return alloc_refused(kKmallocMax + 1); }},
    {"memAlloc_64MiB", [] { return alloc_refused(64u << 20); }},
    {"memAlloc_4GiB_minus1", [] { return alloc_refused(0xffffffffu); }},
    {"memCalloc_above_kmalloc_max",
     [] {
         return OSAL_memCalloc(1, kKmallocMax + 1, 0) == nullptr && OSAL_memCalloc(kKmallocMax + 1, 1, 0) == nullptr &&
                OSAL_memCalloc(0x10001, 0x40, 0) == nullptr;
     }},
    {"memSet_null_0", [] { return OSAL_memSet(nullptr, 0x41, 0) == nullptr; }},
    {"memCpy_null_0",
     [] {
         char buffer[1] = {'x'};
         return OSAL_memCpy(nullptr, nullptr, 0) == nullptr && OSAL_memCpy(buffer, nullptr, 0) == buffer &&
                OSAL_memCpy(nullptr, buffer, 0) == nullptr && buffer[0] == 'x';
     }},
    {"memCmp_null_0", [] { return OSAL_memCmp(nullptr, nullptr, 0) == 0 && OSAL_memCmp(nullptr, "a", 0) == 0; }},

    // Formatted strings: a size that is negative as an int writes nothing
    // and gives 0; the largest int is a size still.
    {"snprintf_size_2G", [] { return formatted(0x80000000u, 0, ""); }},
    {"snprintf_size_4G_minus1", [] { return formatted(0xffffffffu, 0, ""); }},
    {"snprintf_size_int_max", [] { return formatted(0x7fffffffu, 2, std::string_view("ab", 3)); }},

    // Semaphore creation.
    {"semBinaryCreate_2", [] { return OSAL_semBinaryCreate(2) == nullptr; }, kSemLine90},
    {"semBinaryCreate_minus1", [] { return OSAL_semBinaryCreate(0xffffffffu) == nullptr; }, kSemLine90},
    {"semBinaryCreate_top_bit", [] { return OSAL_semBinaryCreate(0x80000000u) == nullptr; }, kSemLine90},
    {"semCountCreate_minus1", [] { return OSAL_semCountCreate(-1) == nullptr; }},
    {"semCountCreate_min", [] { return OSAL_semCountCreate(INT_MIN) == nullptr; }},
    {"semDelete_null", [] { return OSAL_semDelete(nullptr) == OSAL_FAIL; }, kSemLine167},

    // Semaphore use.
    {"semAcquire_null_no_wait", [] { return OSAL_semAcquire(nullptr, OSAL_NO_WAIT) == OSAL_FAIL; }},
    {"semAcquire_null_forever", [] { return OSAL_semAcquire(nullptr, OSAL_WAIT_FOREVER) == OSAL_FAIL; }},
    {"semGive_null", [] { return OSAL_semGive(nullptr) == OSAL_FAIL; }},
    {"semAcquire_odd_timeouts_binary", [] { return refuses_odd_timeouts(OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE)); }},
    {"semAcquire_odd_timeouts_count", [] { return refuses_odd_timeouts(OSAL_semCountCreate(2)); }},
    {"semAcquire_odd_timeouts_mutex", [] { return refuses_odd_timeouts(OSAL_semMutexCreate()); }},
    {"sem_kind_none",
     [] {
         FakeSem sem;
         return OSAL_semAcquire(sem.id(), OSAL_NO_WAIT) == OSAL_FAIL && OSAL_semGive(sem.id()) == OSAL_FAIL &&
                count_of(sem.id()) == 0;
     }},
    {"sem_kind_4",
     [] {
         FakeSem sem;
         sem.record.type = 4;
         sema_init(kernel_sem(sem.id()), 1);
         return OSAL_semAcquire(sem.id(), OSAL_NO_WAIT) == OSAL_FAIL && OSAL_semGive(sem.id()) == OSAL_FAIL &&
                count_of(sem.id()) == 1;
     }},
    {"sem_kind_max",
     [] {
         FakeSem sem;
         sem.record.type = 0xffffffffu;
         sema_init(kernel_sem(sem.id()), 1);
         return OSAL_semAcquire(sem.id(), OSAL_WAIT_FOREVER) == OSAL_FAIL && count_of(sem.id()) == 1;
     }},

    // Task creation: refusals, then the limits that are accepted.
    {"taskCreate_null_name",
     [] { return OSAL_taskCreate(nullptr, 10, 0, returns_zero, nullptr) == nullptr; }},
    {"taskCreate_null_entry", [] { return OSAL_taskCreate("t", 10, 0, nullptr, nullptr) == nullptr; }},
    {"taskCreate_stack_8193", [] { return OSAL_taskCreate("t", 10, 8193, returns_zero, nullptr) == nullptr; }},
    {"taskCreate_stack_max",
     [] { return OSAL_taskCreate("t", 10, 0xffffffffu, returns_zero, nullptr) == nullptr; }},
    {"taskCreate_stack_8192", task_with_stack<8192>},
    {"taskCreate_stack_0", task_with_stack<0>},
    {"taskCreate_name_0", task_named<0>},
    {"taskCreate_name_126", task_named<126>},
    {"taskCreate_name_127", task_named<127>},
    {"taskCreate_name_128", task_named<128>},
    {"taskCreate_name_4096", task_named<4096>},

    // Task deletion, delay, niceness.
    {"taskDelete_null", [] { return OSAL_taskDelete(nullptr) == OSAL_FAIL; }},
    {"taskDelete_ended",
     [] {
         OSAL_TaskId task = OSAL_taskCreate("ended", 10, 0, returns_zero, nullptr);
         if (!task || !hostk::wait_task_exit(task->threadId, kWaitMs))
             return false;
         // The record stays allocated and untouched, so reap can free it.
         bool refused = OSAL_taskDelete(task) == OSAL_FAIL;
         return reap(task) && refused;
     }},
    {"taskDelay_forever", [] { return OSAL_taskDelay(OSAL_WAIT_FOREVER) == OSAL_FAIL; }},
    {"taskSetUserNice_minus21", [] { return nice_unchanged(-21); }},
    {"taskSetUserNice_20", [] { return nice_unchanged(20); }},
    {"taskSetUserNice_min", [] { return nice_unchanged(INT_MIN); }},
    {"taskSetUserNice_max", [] { return nice_unchanged(INT_MAX); }},

    // Message queues.
    {"msgQCreate_null_name", [] { return create_refused(nullptr, 16); }},
    {"msgQCreate_size_2048", [] { return create_refused("big", 2048); }},
    {"msgQCreate_size_max", [] { return create_refused("big", 0xffffffffu); }},
    {"msgQCreate_size_2047", queue_of_size<2047>},
    {"msgQCreate_size_0", queue_of_size<0>},
    {"msgQCreate_name_0", queue_named<0>},
    {"msgQCreate_name_103", queue_named<103>},
    {"msgQCreate_name_104", queue_named<104>},
    {"msgQCreate_name_126", queue_named<126>},
    {"msgQCreate_name_127", queue_named<127>},
    {"msgQCreate_name_128", queue_named<128>},
    {"msgQCreate_name_4096", queue_named<4096>},
    {"msgQCreate_slash_name_126", queue_named_with_slash<126>},
    {"msgQCreate_slash_name_127", queue_named_with_slash<127>},
    {"msgQCreate_slash_name_128", queue_named_with_slash<128>},
    {"msgQCreate_slash_name_4096", queue_named_with_slash<4096>},
    {"msgQDelete_null", [] { return OSAL_msgQDelete(nullptr) == OSAL_FAIL; }},
    {"msgQSend_null",
     [] {
         OSAL_Int32 flag = 1;
         return OSAL_msgQSend(nullptr, "x", 1, OSAL_NO_WAIT, &flag) == OSAL_FAIL && flag == 0;
     }},
    {"msgQSend_size_below", [] { return queue_send_refused(Queue::kSize - 1, OSAL_NO_WAIT); }},
    {"msgQSend_size_above", [] { return queue_send_refused(Queue::kSize + 1, OSAL_NO_WAIT); }},
    {"msgQSend_timeout_1", [] { return queue_send_refused(Queue::kSize, 1); }},
    {"msgQSend_timeout_1000", [] { return queue_send_refused(Queue::kSize, 1000); }},
    {"msgQSend_timeout_minus2", [] { return queue_send_refused(Queue::kSize, 0xfffffffeu); }},
    {"msgQRecv_null",
     [] {
         char buffer[4];
         OSAL_Int32 flag = 1;
         return OSAL_msgQRecv(nullptr, buffer, sizeof buffer, OSAL_NO_WAIT, &flag) == -1 && flag == 0;
     }},
    {"msgQRecv_size_below", [] { return queue_receive_refused(Queue::kSize - 1, OSAL_NO_WAIT); }},
    {"msgQRecv_timeout_1", [] { return queue_receive_refused(Queue::kSize, 1); }},
    {"msgQRecv_timeout_1000", [] { return queue_receive_refused(Queue::kSize, 1000); }},
    {"msgQRecv_timeout_minus2", [] { return queue_receive_refused(Queue::kSize, 0xfffffffeu); }},

    // Sockets.
    {"netSocket_null", [] { return OSAL_netSocket(nullptr, OSAL_NET_SOCK_UDP) == OSAL_FAIL; }},
    {"netSocket_type_4", [] { return socket_refused(static_cast<OSAL_NetSockType>(4)); }},
    {"netSocket_type_minus1", [] { return socket_refused(static_cast<OSAL_NetSockType>(-1)); }},
    {"netSocket_type_max", [] { return socket_refused(static_cast<OSAL_NetSockType>(INT_MAX)); }},
    {"netCloseSocket_null", [] { return OSAL_netCloseSocket(nullptr) == OSAL_SUCCESS; }},
    {"netCloseSocket_minus1",
     [] {
         OSAL_NetSockId id = -1;
         return OSAL_netCloseSocket(&id) == OSAL_SUCCESS && id == -1;
     }},
    {"netCloseSocket_closed",
     [] {
         OSAL_NetSockId id = closed_socket();
         return OSAL_netCloseSocket(&id) == OSAL_SUCCESS;
     }},
    {"netIsSocketIdValid_range",
     [] {
         OSAL_NetSockId ids[] = {-1, INT_MIN, 0, INT_MAX};
         return !OSAL_netIsSocketIdValid(nullptr) && !OSAL_netIsSocketIdValid(&ids[0]) &&
                !OSAL_netIsSocketIdValid(&ids[1]) && OSAL_netIsSocketIdValid(&ids[2]) &&
                OSAL_netIsSocketIdValid(&ids[3]);
     }},
    {"netBindSocket_null_id",
     [] {
         OSAL_NetAddress local = loopback();
         return OSAL_netBindSocket(nullptr, &local) == OSAL_FAIL;
     }},
    {"netBindSocket_null_address",
     [] {
         Udp udp;
         return OSAL_netBindSocket(&udp.id, nullptr) == OSAL_FAIL;
     }},
    {"netBindSocket_minus1",
     [] {
         OSAL_NetSockId id = -1;
         OSAL_NetAddress local = loopback();
         return OSAL_netBindSocket(&id, &local) == OSAL_FAIL;
     }},
    {"netBindSocket_closed",
     [] {
         OSAL_NetSockId id = closed_socket();
         OSAL_NetAddress local = loopback();
         return OSAL_netBindSocket(&id, &local) == OSAL_FAIL;
     }},
    {"netBindSocket_not_a_socket",
     [] {
         OSAL_NetSockId id = 0;  // the process's standard input
         OSAL_NetAddress local = loopback();
         return OSAL_netBindSocket(&id, &local) == OSAL_FAIL;
     }},
    {"netSetSocketOptions_null", [] { return OSAL_netSetSocketOptions(nullptr, OSAL_NET_SOCK_REUSE, 1) == OSAL_FAIL; }},
    {"netSetSocketOptions_minus1",
     [] {
         OSAL_NetSockId id = -1;
         return OSAL_netSetSocketOptions(&id, OSAL_NET_SOCK_NONBLOCKING, 1) == OSAL_FAIL;
     }},
    {"netSetSocketOptions_option_0", [] { return option_refused(static_cast<OSAL_NetSockOpt>(0)); }},
    {"netSetSocketOptions_option_4", [] { return option_refused(static_cast<OSAL_NetSockOpt>(4)); }},
    {"netSetSocketOptions_option_minus1", [] { return option_refused(static_cast<OSAL_NetSockOpt>(-1)); }},
    {"netSocketSendTo_nulls",
     [] {
         Udp udp;
         OSAL_NetAddress to = loopback();
         char data[4] = {};
         OSAL_Int32 size = sizeof data;
         return OSAL_netSocketSendTo(nullptr, data, &size, &to) == OSAL_FAIL &&
                OSAL_netSocketSendTo(&udp.id, data, nullptr, &to) == OSAL_FAIL &&
                OSAL_netSocketSendTo(&udp.id, data, &size, nullptr) == OSAL_FAIL && size == sizeof data;
     }},
    {"netSocketSendTo_negative_size",
     [] {
         Udp udp;
         OSAL_NetAddress to = loopback();
         OSAL_Int32 size = -1;
         return OSAL_netSocketSendTo(&udp.id, "data", &size, &to) == OSAL_FAIL && size == -1;
     }},
    {"netSocketSendTo_min_size",
     [] {
         Udp udp;
         OSAL_NetAddress to = loopback();
         OSAL_Int32 size = INT_MIN;
         return OSAL_netSocketSendTo(&udp.id, "data", &size, &to) == OSAL_FAIL && size == INT_MIN;
     }},
    {"netSocketSendTo_null_buffer",
     [] {
         Udp udp;
         OSAL_NetAddress to = loopback();
         OSAL_Int32 size = 4;
         return OSAL_netSocketSendTo(&udp.id, nullptr, &size, &to) == OSAL_FAIL && size == 4;
     }},
    {"netSocketSendTo_minus1", [] { return send_refused(-1); }},
    {"netSocketSendTo_closed", [] { return send_refused(closed_socket()); }},
    {"netSocketReceiveFrom_nulls",
     [] {
         Udp udp;
         OSAL_NetAddress from = loopback();
         char buffer[4];
         OSAL_Int32 size = sizeof buffer;
         return OSAL_netSocketReceiveFrom(nullptr, buffer, &size, &from) == OSAL_FAIL &&
                OSAL_netSocketReceiveFrom(&udp.id, buffer, nullptr, &from) == OSAL_FAIL &&
                OSAL_netSocketReceiveFrom(&udp.id, buffer, &size, nullptr) == OSAL_FAIL && size == sizeof buffer;
     }},
    {"netSocketReceiveFrom_null_buffer",
     [] {
         Udp udp;
         return receive_refused(udp.id, nullptr, 16);
     }},
    {"netSocketReceiveFrom_negative_size",
     [] {
         Udp udp;
         char buffer[4];
         return receive_refused(udp.id, buffer, -1);
     }},
    {"netSocketReceiveFrom_minus1",
     [] {
         char buffer[4];
         return receive_refused(-1, buffer, sizeof buffer);
     }},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class BadInput : public RootedKernelTest, public ::testing::WithParamInterface<Case> {
protected:
    BadInput()
    {
        queue_dir = root_ / "var/tmp/osal";
        std::filesystem::create_directories(queue_dir);
    }
};

TEST_P(BadInput, DocumentedResultAndNothingElse)
{
    long blocks = hostk::kmalloc_live_blocks();
    long files = hostk::files_open();
    EXPECT_TRUE(GetParam().call());
    EXPECT_TRUE(segment_eq(get_fs(), USER_DS)) << "address limit left raised";
    EXPECT_EQ(hostk::kmalloc_live_blocks(), blocks) << "blocks left behind";
    EXPECT_EQ(hostk::files_open(), files) << "files left open";
    EXPECT_EQ(kernel_log(), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
