// Fault campaigns: every OSAL function that allocates or issues a system
// call runs once as it is (the dry run, which also counts what it uses) and
// then once for each allocation, kernel thread and system call it makes,
// with exactly that one failed. Each run must give the documented result,
// leave no block or file behind that the behaviour does not keep, and hand
// the caller back its address limit. Each function is a test case of its own
// (FaultCampaign.EveryFaultOnce/OSAL_msgQSend), so a fault put into one
// function's code shows up in that function's case.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "arch/mips/abi.hpp"
#include "net/host_socket.hpp"
#include "syscall_helpers.hpp"

#include "asm/uaccess.h"
#include "linux/sched.h"

#include <osal.h>

#include "osal_task.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr std::uint32_t kLoopback4 = 0x7f000001;

// ----- faults -------------------------------------------------------------------

struct Fault {
    enum Kind { allocation, thread, syscall } kind;
    long number = 0;  // syscall: the call's target number
    long nth = 1;     // the nth of its kind within the function (1 = first)
};

std::string describe(const Fault &fault)
{
    std::ostringstream text;
    switch (fault.kind) {
    case Fault::allocation: text << "allocation #" << fault.nth; break;
    case Fault::thread: text << "kernel_thread #" << fault.nth; break;
    case Fault::syscall: text << hostk::syscall_name(fault.number) << " #" << fault.nth; break;
    }
    return text.str();
}

void arm(const Fault &fault)
{
    switch (fault.kind) {
    case Fault::allocation: hostk::kmalloc_fail_nth(fault.nth); break;
    case Fault::thread: hostk::kernel_thread_fail_next(); break;
    case Fault::syscall: hostk::syscall_fail_nth(fault.number, fault.nth, target::kEIO); break;
    }
}

void disarm()
{
    hostk::kmalloc_fail_nth(0);
    hostk::syscall_fail_clear();
}

// Every system call the module issues.
const long kCalls[] = {target::kNR_exit,  target::kNR_read,   target::kNR_write,
                       target::kNR_open,  target::kNR_close,  target::kNR_mknod,
                       target::kNR_access, target::kNR_fcntl, target::kNR_sched_setscheduler,
                       target::kNR_socket};

// What a function used: allocations, kernel threads, and system calls by
// number in the order of kCalls.
struct Usage {
    long allocations = 0;
    long threads = 0;
    std::vector<long> calls = std::vector<long>(std::size(kCalls));

    static Usage now()
    {
        Usage usage;
        usage.allocations = hostk::kmalloc_calls();
        usage.threads = hostk::kernel_thread_calls();
        for (std::size_t i = 0; i < std::size(kCalls); ++i)
            usage.calls[i] = hostk::syscall_calls(kCalls[i]);
        return usage;
    }

    Usage since(const Usage &before) const
    {
        Usage used;
        used.allocations = allocations - before.allocations;
        used.threads = threads - before.threads;
        for (std::size_t i = 0; i < calls.size(); ++i)
            used.calls[i] = calls[i] - before.calls[i];
        return used;
    }

    // "2 allocations, 0 threads, fcntl fcntl write": system calls by name,
    // each as often as it was made.
    std::string text() const
    {
        std::ostringstream out;
        out << allocations << " allocations, " << threads << " threads,";
        for (std::size_t i = 0; i < calls.size(); ++i) {
            for (long n = 0; n < calls[i]; ++n)
                out << ' ' << hostk::syscall_name(kCalls[i]);
        }
        return out.str();
    }

    std::vector<Fault> faults() const
    {
        std::vector<Fault> all;
        for (long n = 1; n <= allocations; ++n)
            all.push_back({Fault::allocation, 0, n});
        for (long n = 1; n <= threads; ++n)
            all.push_back({Fault::thread, 0, n});
        for (std::size_t i = 0; i < calls.size(); ++i) {
            for (long n = 1; n <= calls[i]; ++n)
                all.push_back({Fault::syscall, kCalls[i], n});
        }
        return all;
    }
};

// ----- what the functions work on --------------------------------------------------

struct World {
    void *block = nullptr;
    OSAL_SemId sem = nullptr;
    OSAL_TaskId task = nullptr;
    int pid = 0;
    std::optional<int> status;
    std::atomic<OSAL_TaskId> self{nullptr};
    std::atomic<bool> returned{false};
    OSAL_NetSockId socket = -1;
    OSAL_NetAddress address{};
    long files_before_call = 0;
    char data[32] = "datagram";
    OSAL_MsgQId queue = nullptr;
    std::string queue_name;
    std::filesystem::path fifo;  // the queue's FIFO in the kernel's root
};

bool is(const Fault *fault, long number, long nth = 1)
{
    return fault && fault->kind == Fault::syscall && fault->number == number && fault->nth == nth;
}

// Memory.
bool mem_alloc(World &w) { return (w.block = OSAL_memAlloc(48, 0)) != nullptr; }
bool mem_calloc(World &w) { return (w.block = OSAL_memCalloc(6, 8, 0)) != nullptr; }
void free_block(World &w) { OSAL_memFree(w.block, 0); }

// Semaphores.
bool sem_binary(World &w) { return (w.sem = OSAL_semBinaryCreate(OSAL_SEM_TAKEN)) != nullptr; }
bool sem_count(World &w) { return (w.sem = OSAL_semCountCreate(3)) != nullptr; }
bool sem_mutex(World &w) { return (w.sem = OSAL_semMutexCreate()) != nullptr; }
void delete_sem(World &w)
{
    if (w.sem) {
        EXPECT_EQ(OSAL_semDelete(w.sem), OSAL_SUCCESS);
    }
}

// Tasks. The created task returns at once; the call waits for its end so
// that its exit call is counted too.
OSAL_Int32 returns_seven(void *) { return 7; }

bool task_create(World &w)
{
    w.task = OSAL_taskCreate("campaign", 10, 0, returns_seven, nullptr);
    if (!w.task)
        return false;
    w.status = hostk::wait_task_exit(w.task->threadId, kWaitMs);
    return true;
}

void release_ended_task(World &w)
{
    if (!w.task)
        return;
    OSAL_memFree(w.task, 0);
}

// The status is the entry's result also when the exit call fails: the
// thread then ends by returning it. A refused priority is a warning.
void check_task_create(World &w, const Fault *fault, bool)
{
    if (w.task) {
        EXPECT_EQ(w.status, 7);
    }
    bool warned = kernel_log().find("Warning! task priority set to 10, error code -1") != std::string::npos;
    EXPECT_EQ(warned, is(fault, target::kNR_sched_setscheduler));
}

// Waits for the go, then deletes itself: the exit call ends it, on the
// first try or, when that call fails, on the next.
OSAL_Int32 deletes_itself(void *arg)
{
    World *w = static_cast<World *>(arg);
    if (OSAL_semAcquire(w->sem, OSAL_WAIT_FOREVER) != OSAL_SUCCESS)
        return 1;
    OSAL_taskDelete(w->self.load());
    w->returned = true;
    return 5;
}

void prepare_self_delete(World &w)
{
    w.sem = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    w.task = OSAL_taskCreate("self", 10, 0, deletes_itself, &w);
    ASSERT_NE(w.task, nullptr);
    w.pid = w.task->threadId;
    w.self = w.task;
}

bool task_delete_self(World &w)
{
    OSAL_semGive(w.sem);
    w.status = hostk::wait_task_exit(w.pid, kWaitMs);
    return w.status.has_value();
}

// A failed exit is tried again: the task never returns from the delete
// (its record is already freed; the leak check sees to that).
void check_self_delete(World &w, const Fault *, bool)
{
    EXPECT_FALSE(w.returned.load());
    EXPECT_EQ(w.status, 0);
}

// Sockets, on loopback.
void open_udp(World &w)
{
    ASSERT_EQ(OSAL_netSocket(&w.socket, OSAL_NET_SOCK_UDP), OSAL_SUCCESS);
}

void open_bound_udp(World &w)
{
    open_udp(w);
    w.address.type = OSAL_NET_SOCK_UDP;
    w.address.ipv4 = OSAL_netHtonl(kLoopback4);
    ASSERT_EQ(OSAL_netBindSocket(&w.socket, &w.address), OSAL_SUCCESS);
    w.address.port = OSAL_netHtons(static_cast<OSAL_Uint16>(
        hostk::net::host_local_port(hostk::net::socket_host_fd(w.socket))));
}

// A datagram waits on the socket, which does not block.
void prepare_receive(World &w)
{
    open_bound_udp(w);
    OSAL_Int32 size = sizeof w.data;
    ASSERT_EQ(OSAL_netSocketSendTo(&w.socket, w.data, &size, &w.address), OSAL_SUCCESS);
    ASSERT_EQ(OSAL_netSetSocketOptions(&w.socket, OSAL_NET_SOCK_NONBLOCKING, 1), OSAL_SUCCESS);
}

void close_socket(World &w)
{
    if (w.socket >= 0)
        OSAL_netCloseSocket(&w.socket);
}

bool net_socket(World &w) { return OSAL_netSocket(&w.socket, OSAL_NET_SOCK_UDP) == OSAL_SUCCESS; }
bool net_close(World &w) { return OSAL_netCloseSocket(&w.socket) == OSAL_SUCCESS; }
bool net_bind(World &w)
{
    w.address.type = OSAL_NET_SOCK_UDP;
    w.address.ipv4 = OSAL_netHtonl(kLoopback4);
    return OSAL_netBindSocket(&w.socket, &w.address) == OSAL_SUCCESS;
}
bool net_option(World &w) { return OSAL_netSetSocketOptions(&w.socket, OSAL_NET_SOCK_REUSE, 1) == OSAL_SUCCESS; }
bool net_send(World &w)
{
    OSAL_Int32 size = sizeof w.data;
    return OSAL_netSocketSendTo(&w.socket, w.data, &size, &w.address) == OSAL_SUCCESS;
}
// Sends refused before the lookup: a negative size, and a null buffer with
// a size.
bool net_send_negative_size(World &w)
{
    OSAL_Int32 size = -1;
    return OSAL_netSocketSendTo(&w.socket, w.data, &size, &w.address) == OSAL_FAIL && size == -1;
}
bool net_send_null_buffer(World &w)
{
    OSAL_Int32 size = sizeof w.data;
    return OSAL_netSocketSendTo(&w.socket, nullptr, &size, &w.address) == OSAL_FAIL &&
           size == static_cast<OSAL_Int32>(sizeof w.data);
}
bool net_receive(World &w)
{
    char buffer[sizeof w.data];
    OSAL_Int32 size = sizeof buffer;
    return OSAL_netSocketReceiveFrom(&w.socket, buffer, &size, &w.address) == OSAL_SUCCESS &&
           size == static_cast<OSAL_Int32>(sizeof w.data);
}

// A failed socket call leaves the identifier at -1.
void check_socket(World &w, const Fault *, bool succeeded)
{
    EXPECT_EQ(w.socket >= 0, succeeded);
}

// Nothing reached the socket: the bound socket that the send was addressed
// to has no datagram.
void check_nothing_sent(World &w, const Fault *, bool)
{
    ASSERT_EQ(OSAL_netSetSocketOptions(&w.socket, OSAL_NET_SOCK_NONBLOCKING, 1), OSAL_SUCCESS);
    char buffer[sizeof w.data];
    OSAL_Int32 size = sizeof buffer;
    EXPECT_EQ(OSAL_netSocketReceiveFrom(&w.socket, buffer, &size, &w.address), OSAL_SUCCESS);
    EXPECT_EQ(size, -target::kEAGAIN) << "a refused send sent something";
}

// The close's result is ignored: a failed one keeps the descriptor open
// (its file is still there), which the second close in release ends.
void check_close(World &w, const Fault *fault, bool)
{
    long kept = hostk::files_open() - w.files_before_call;
    EXPECT_EQ(kept, is(fault, target::kNR_close) ? 0 : -1);
}

// Message queues of 16-octet messages, each run on a name of its own.
constexpr OSAL_Uint32 kMsgSize = 16;

void name_queue(World &w, const std::filesystem::path &dir)
{
    static int runs = 0;
    w.queue_name = "campaign" + std::to_string(++runs);
    w.fifo = dir / (w.queue_name + "-00000010");
}

bool msgq_create(World &w) { return (w.queue = OSAL_msgQCreate(w.queue_name.c_str(), 0, kMsgSize)) != nullptr; }

void prepare_queue(World &w) { ASSERT_TRUE(msgq_create(w)); }

// The FIFO is there already, from a queue made and deleted before.
void prepare_fifo(World &w)
{
    prepare_queue(w);
    ASSERT_EQ(OSAL_msgQDelete(w.queue), OSAL_SUCCESS);
    w.queue = nullptr;
}

bool send_one(World &w) { return OSAL_msgQSend(w.queue, w.data, kMsgSize, OSAL_NO_WAIT, nullptr) == OSAL_SUCCESS; }

void prepare_message(World &w)
{
    prepare_queue(w);
    ASSERT_TRUE(send_one(w));
}

bool receive_one(World &w)
{
    char buffer[kMsgSize];
    return OSAL_msgQRecv(w.queue, buffer, sizeof buffer, OSAL_NO_WAIT, nullptr) == static_cast<OSAL_Int32>(kMsgSize) &&
           std::memcmp(buffer, w.data, kMsgSize) == 0;
}

bool msgq_delete(World &w) { return OSAL_msgQDelete(w.queue) == OSAL_SUCCESS; }

void delete_queue(World &w)
{
    if (w.queue) {
        EXPECT_EQ(OSAL_msgQDelete(w.queue), OSAL_SUCCESS);
    }
}

// A FIFO that mknod made stays, also when an open after it fails; nothing
// is made when the record cannot be allocated.
void check_create(World &w, const Fault *fault, bool)
{
    bool made = !(fault && (fault->kind == Fault::allocation || is(fault, target::kNR_mknod)));
    EXPECT_EQ(std::filesystem::exists(w.fifo), made);
}

// A message is in the queue exactly when the send succeeded.
void check_send(World &w, const Fault *, bool succeeded) { EXPECT_EQ(receive_one(w), succeeded); }

// A failed receive leaves the message where it was.
void check_receive(World &w, const Fault *, bool succeeded) { EXPECT_EQ(receive_one(w), !succeeded); }

// A failed delete keeps a handle that works in both waiting modes; release
// deletes it again. A successful one has freed the handle.
void check_delete(World &w, const Fault *, bool succeeded)
{
    if (succeeded) {
        w.queue = nullptr;
        return;
    }
    for (OSAL_Uint32 timeout : {OSAL_NO_WAIT, OSAL_WAIT_FOREVER}) {
        char buffer[kMsgSize];
        EXPECT_TRUE(OSAL_msgQSend(w.queue, w.data, kMsgSize, timeout, nullptr) == OSAL_SUCCESS &&
                    OSAL_msgQRecv(w.queue, buffer, sizeof buffer, timeout, nullptr) == static_cast<OSAL_Int32>(kMsgSize))
            << "the handle of a failed delete no longer works with timeout " << timeout;
    }
}

// ----- the table --------------------------------------------------------------------

struct Case {
    const char *function;
    const char *usage;  // what the dry run must use, as Usage::text writes it
    bool (*call)(World &);
    void (*prepare)(World &) = nullptr;
    void (*release)(World &) = nullptr;
    // Faults after which the documented result is still success: a failed
    // access only leads to mknod (when the FIFO is missing), a failed
    // F_GETFL counts as no flags, a refused priority is a warning, a failed
    // socket close is ignored.
    bool (*survives)(const Fault &) = nullptr;
    void (*check)(World &, const Fault *, bool succeeded) = nullptr;
};

bool survives_priority_and_exit(const Fault &f)
{
    return f.kind == Fault::syscall &&
           (f.number == target::kNR_sched_setscheduler || f.number == target::kNR_exit);
}
bool survives_exit(const Fault &f) { return f.kind == Fault::syscall && f.number == target::kNR_exit; }
bool survives_close(const Fault &f) { return f.kind == Fault::syscall && f.number == target::kNR_close; }
bool survives_access(const Fault &f) { return f.kind == Fault::syscall && f.number == target::kNR_access; }
bool survives_getfl(const Fault &f) { return f.kind == Fault::syscall && f.number == target::kNR_fcntl && f.nth == 1; }

const Case kCases[] = {
    {"OSAL_memAlloc", "1 allocations, 0 threads,", mem_alloc, nullptr, free_block},
    {"OSAL_memCalloc", "1 allocations, 0 threads,", mem_calloc, nullptr, free_block},
    {"OSAL_semBinaryCreate", "1 allocations, 0 threads,", sem_binary, nullptr, delete_sem},
    {"OSAL_semCountCreate", "1 allocations, 0 threads,", sem_count, nullptr, delete_sem},
    {"OSAL_semMutexCreate", "1 allocations, 0 threads,", sem_mutex, nullptr, delete_sem},
    {"OSAL_taskCreate", "1 allocations, 1 threads, exit sched_setscheduler", task_create, nullptr,
     release_ended_task, survives_priority_and_exit, check_task_create},
    {"OSAL_taskDelete", "0 allocations, 0 threads, exit", task_delete_self, prepare_self_delete,
     delete_sem, survives_exit, check_self_delete},
    {"OSAL_msgQCreate", "1 allocations, 0 threads, open open mknod access", msgq_create, nullptr,
     delete_queue, survives_access, check_create},
    {"OSAL_msgQCreate_FifoExists", "1 allocations, 0 threads, open open access", msgq_create,
     prepare_fifo, delete_queue},
    {"OSAL_msgQSend", "0 allocations, 0 threads, write fcntl fcntl", send_one, prepare_queue,
     delete_queue, survives_getfl, check_send},
    {"OSAL_msgQRecv", "0 allocations, 0 threads, read fcntl fcntl", receive_one, prepare_message,
     delete_queue, survives_getfl, check_receive},
    {"OSAL_msgQDelete", "0 allocations, 0 threads, close close", msgq_delete, prepare_queue,
     delete_queue, nullptr, check_delete},
    {"OSAL_netSocket", "0 allocations, 0 threads, socket", net_socket, nullptr, close_socket,
     nullptr, check_socket},
    {"OSAL_netCloseSocket", "0 allocations, 0 threads, close", net_close, open_udp, close_socket,
     survives_close, check_close},
    {"OSAL_netBindSocket", "0 allocations, 0 threads,", net_bind, open_udp, close_socket},
    {"OSAL_netSetSocketOptions", "0 allocations, 0 threads,", net_option, open_udp, close_socket},
    {"OSAL_netSocketSendTo", "0 allocations, 0 threads,", net_send, open_bound_udp, close_socket},
    {"OSAL_netSocketSendTo_NegativeSize", "0 allocations, 0 threads,", net_send_negative_size, open_bound_udp,
     close_socket, nullptr, check_nothing_sent},
    {"OSAL_netSocketSendTo_NullBuffer", "0 allocations, 0 threads,", net_send_null_buffer, open_bound_udp,
     close_socket, nullptr, check_nothing_sent},
    {"OSAL_netSocketReceiveFrom", "0 allocations, 0 threads,", net_receive, prepare_receive,
     close_socket},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.function; }

// ----- the campaign -------------------------------------------------------------------

class FaultCampaign : public RootedKernelTest, public ::testing::WithParamInterface<Case> {
protected:
    FaultCampaign()
    {
        std::filesystem::create_directories(queue_dir());
        hostk::set_syscall_counting(true);
    }
    ~FaultCampaign() override { hostk::set_syscall_counting(false); }
    std::filesystem::path queue_dir() const { return root_ / "var/tmp/osal"; }

    // One run of the case, with the fault armed around the call only. The
    // usage of the call.
    Usage run(const Fault *fault)
    {
        const Case &c = GetParam();
        SCOPED_TRACE(fault ? describe(*fault) : std::string("dry run"));
        hostk::clear_log();
        long blocks = hostk::kmalloc_live_blocks();
        long files = hostk::files_open();
        World w;
        name_queue(w, queue_dir());
        if (c.prepare)
            c.prepare(w);
        w.files_before_call = hostk::files_open();
        Usage before = Usage::now();
        if (fault)
            arm(*fault);
        bool succeeded = c.call(w);
        disarm();
        Usage used = Usage::now().since(before);

        bool documented = !fault || (c.survives && c.survives(*fault));
        EXPECT_EQ(succeeded, documented);
        EXPECT_TRUE(segment_eq(get_fs(), USER_DS)) << "address limit left raised";
        if (c.check)
            c.check(w, fault, succeeded);
        if (c.release)
            c.release(w);
        EXPECT_EQ(hostk::kmalloc_live_blocks(), blocks) << "blocks left behind";
        EXPECT_EQ(hostk::files_open(), files) << "files left open";
        return used;
    }
};

TEST_P(FaultCampaign, EveryFaultOnce)
{
    Usage used = run(nullptr);
    ASSERT_EQ(used.text(), GetParam().usage) << "the function's allocations and system calls changed";
    for (const Fault &fault : used.faults())
        run(&fault);
}

INSTANTIATE_TEST_SUITE_P(Functions, FaultCampaign, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.function); });

}  // namespace
