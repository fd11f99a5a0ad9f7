// Thread contexts, their TCStatus registers and the delivery of emulated
// interrupts (the carrier is explained in cpu.hpp).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <new>

#include "arch/mips/cpu.hpp"
#include "debug/oops.hpp"
#include "kernel/task.hpp"

#include "asm/mipsmtregs.h"
#include "asm/smtc_ipi.h"
#include "linux/interrupt.h"
#include "linux/module.h"

// TCStatus as a thread context comes up: activated (TCSTATUS_A), taking
// interrupts.
constexpr unsigned kTcStatusReset = 1u << 13;

// The registers of the thread's own context, which the register accessors
// read inline (set and cleared with self below).
__thread struct hostk_tc *hostk_tc_registers = nullptr;

namespace {

// One interrupt waiting in a queue. The raiser makes it; taking it frees it,
// so that no kernel path allocates for an interrupt.
struct QueuedInterrupt {
    hostk::InterruptHandler handler;
    QueuedInterrupt *next = nullptr;
};

struct InterruptQueue {
    QueuedInterrupt *head = nullptr;
    QueuedInterrupt **tail = &head;

    bool empty() const { return !head; }
    void push(QueuedInterrupt *interrupt)
    {
        *tail = interrupt;
        tail = &interrupt->next;
    }
    QueuedInterrupt *pop()
    {
        QueuedInterrupt *first = head;
        head = first->next;
        if (!head)
            tail = &head;
        first->next = nullptr;
        return first;
    }
    // Moves every entry of from to the end of this queue.
    void splice(InterruptQueue &from)
    {
        if (from.empty())
            return;
        *tail = from.head;
        tail = from.tail;
        from.head = nullptr;
        from.tail = &from.head;
    }
    ~InterruptQueue()
    {
        while (!empty())
            delete pop();
    }
};

}  // namespace

struct hostk::ThreadContext {
    hostk_tc regs{kTcStatusReset, 0};
    // The thread that runs it and every task bound to it hold one each, so
    // that a raise after the thread ended touches live memory (and is never
    // taken).
    std::atomic<long> references{1};
    std::mutex lock;                        // guards the two queues
    InterruptQueue pending;                 // taken once IXMT is clear
    InterruptQueue deferred;                // IPIs waiting for smtc_ipi_replay
    std::atomic<bool> has_deferred{false};  // lets the replay skip the lock
    unsigned long replays = 0;              // only the owning thread counts
};

namespace {

using hostk::ThreadContext;

void context_get(ThreadContext *tc) { tc->references.fetch_add(1, std::memory_order_relaxed); }

void context_put(ThreadContext *tc)
{
    if (tc && tc->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete tc;
}

// The fast path of every register access: constant-initialised, so no
// initialisation guard, and in the executable, so the initial-exec model.
thread_local ThreadContext *self __attribute__((tls_model("initial-exec"))) = nullptr;

// The thread's reference on its context, dropped as the thread ends
// through a key's destructor: a thread_local object with a destructor would
// register it with the C library at first use, which aborts the process
// when the heap is full.
pthread_key_t owner_key;
pthread_once_t owner_key_once = PTHREAD_ONCE_INIT;

void drop_owned_context(void *context)
{
    self = nullptr;
    hostk_tc_registers = nullptr;
    context_put(static_cast<ThreadContext *>(context));
}

void make_owner_key() { pthread_key_create(&owner_key, drop_owned_context); }

std::mutex binding_lock;  // guards hostk_task::context of every task

void own(ThreadContext *tc)
{
    pthread_once(&owner_key_once, make_owner_key);
    context_put(static_cast<ThreadContext *>(pthread_getspecific(owner_key)));
    pthread_setspecific(owner_key, tc);
    self = tc;
    hostk_tc_registers = &tc->regs;
}

// The slow paths stay out of line, so that the register accessors and the
// replay a lock's unlock makes are a few instructions each. Every thread
// that the kernel starts is handed its context; only a host thread that
// enters kernel code on its own (a test's) makes one here.
[[gnu::noinline]] ThreadContext &create_context()
{
    ThreadContext *tc = new (std::nothrow) ThreadContext;
    if (!tc) {
        std::fputs("hostk: no memory for the thread context of a host thread\n", stderr);
        std::abort();
    }
    own(tc);
    // A processor context has a stack of its own for exceptions.
    hostk::oops_thread_init();
    return *tc;
}

ThreadContext &this_context() { return likely(self != nullptr) ? *self : create_context(); }

unsigned load_tcstatus(const ThreadContext &tc) { return __atomic_load_n(&tc.regs.tcstatus, __ATOMIC_RELAXED); }
void store_tcstatus(ThreadContext &tc, unsigned value) { __atomic_store_n(&tc.regs.tcstatus, value, __ATOMIC_RELAXED); }
bool exempt(const ThreadContext &tc) { return load_tcstatus(tc) & TCSTATUS_IXMT; }
void set_pending(ThreadContext &tc, bool waiting) { __atomic_store_n(&tc.regs.pending, waiting ? 1u : 0u, __ATOMIC_RELEASE); }

// Runs one interrupt as the processor takes it: exempt from further
// interrupts, in hard-interrupt context of the interrupted task; leaving
// restores the exemption that was in force.
void run_hardirq(ThreadContext &tc, task_struct *task, const hostk::InterruptHandler &handler)
{
    unsigned interrupted = load_tcstatus(tc);
    store_tcstatus(tc, interrupted | TCSTATUS_IXMT);
    task->thread_info.preempt_count += HARDIRQ_OFFSET;
    handler();
    task->thread_info.preempt_count -= HARDIRQ_OFFSET;
    store_tcstatus(tc, (load_tcstatus(tc) & ~TCSTATUS_IXMT) | (interrupted & TCSTATUS_IXMT));
}

// Takes pending interrupts one at a time, as long as IXMT stays clear. A
// thread without a task has no context to run a handler in; its interrupts
// wait.
[[gnu::noinline]] void take_pending(ThreadContext &tc)
{
    task_struct *task = get_current();
    while (task && !exempt(tc)) {
        QueuedInterrupt *interrupt;
        {
            std::lock_guard guard(tc.lock);
            if (tc.pending.empty()) {
                set_pending(tc, false);
                return;
            }
            interrupt = tc.pending.pop();
            set_pending(tc, !tc.pending.empty());
        }
        run_hardirq(tc, task, interrupt->handler);
        delete interrupt;
    }
}

// The task's context with a reference for the caller, or nullptr.
ThreadContext *context_of(task_struct *task)
{
    std::lock_guard guard(binding_lock);
    ThreadContext *tc = hostk::host_part(task).context;
    if (tc)
        context_get(tc);
    return tc;
}

bool interrupt_waits(const ThreadContext &tc)
{
    return !exempt(tc) && __atomic_load_n(&tc.regs.pending, __ATOMIC_ACQUIRE);
}

[[gnu::noinline]] void replay_deferred(ThreadContext &tc)
{
    std::lock_guard guard(tc.lock);
    tc.pending.splice(tc.deferred);
    tc.has_deferred.store(false, std::memory_order_relaxed);
    set_pending(tc, !tc.pending.empty());
}

bool queue_interrupt(task_struct *target, hostk::InterruptHandler handler, bool deferrable)
{
    ThreadContext *tc = context_of(target);
    if (!tc)
        return false;
    auto *interrupt = new QueuedInterrupt{std::move(handler)};
    {
        std::lock_guard guard(tc->lock);
        if (deferrable && exempt(*tc)) {
            tc->deferred.push(interrupt);
            tc->has_deferred.store(true, std::memory_order_release);
        } else {
            tc->pending.push(interrupt);
            set_pending(*tc, true);
        }
    }
    if (tc == self)
        hostk::take_interrupts();
    else
        hostk::task_kick(target);
    context_put(tc);
    return true;
}

}  // namespace

namespace hostk {

bool raise_interrupt(task_struct *target, InterruptHandler handler)
{
    return queue_interrupt(target, std::move(handler), false);
}

bool send_ipi(task_struct *target, InterruptHandler handler)
{
    return queue_interrupt(target, std::move(handler), true);
}

unsigned long ipi_replay_count() { return this_context().replays; }

void take_interrupts()
{
    ThreadContext &tc = this_context();
    if (interrupt_waits(tc))
        take_pending(tc);
}

void bind_thread_context(task_struct *task)
{
    ThreadContext *tc = &this_context();
    std::lock_guard guard(binding_lock);
    ThreadContext *&bound = host_part(task).context;
    if (bound == tc)
        return;
    context_get(tc);
    context_put(bound);
    bound = tc;
}

void unbind_thread_context(task_struct *task)
{
    ThreadContext *tc;
    {
        std::lock_guard guard(binding_lock);
        tc = host_part(task).context;
        host_part(task).context = nullptr;
    }
    context_put(tc);
}

ThreadContext *thread_context_create() { return new (std::nothrow) ThreadContext; }

void adopt_thread_context(ThreadContext *context) { own(context); }

void thread_context_put(ThreadContext *context) { context_put(context); }

}  // namespace hostk
extern "C" {

struct hostk_tc *hostk_make_tc(void) { return &this_context().regs; }

void hostk_take_pending(void) { take_pending(this_context()); }

void smtc_ipi_replay(void)
{
    ThreadContext &tc = this_context();
    ++tc.replays;
    if (unlikely(tc.has_deferred.load(std::memory_order_acquire)))
        replay_deferred(tc);
    if (interrupt_waits(tc))
        take_pending(tc);
}

void local_bh_disable(void) { current->thread_info.preempt_count += SOFTIRQ_OFFSET; }

void local_bh_enable(void) { current->thread_info.preempt_count -= SOFTIRQ_OFFSET; }

}  // extern "C"

EXPORT_SYMBOL(hostk_make_tc);
EXPORT_PER_THREAD_SYMBOL(hostk_tc_registers);
EXPORT_SYMBOL(hostk_take_pending);
EXPORT_SYMBOL(smtc_ipi_replay);
EXPORT_SYMBOL(local_bh_disable);
EXPORT_SYMBOL(local_bh_enable);
