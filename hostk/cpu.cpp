// Thread contexts, their TCStatus registers and the delivery of emulated
// interrupts (the carrier is explained in cpu.hpp).
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "cpu.hpp"
#include "task.hpp"

#include "asm/mipsmtregs.h"
#include "asm/smtc_ipi.h"
#include "linux/interrupt.h"
#include "linux/module.h"

// TCStatus as a thread context comes up: activated (TCSTATUS_A), taking
// interrupts.
constexpr unsigned kTcStatusReset = 1u << 13;

struct hostk::ThreadContext {
    hostk_tc regs{kTcStatusReset, 0};
    std::mutex lock;                      // guards the two queues
    std::deque<InterruptHandler> pending;  // taken once IXMT is clear
    std::deque<InterruptHandler> deferred;  // IPIs waiting for smtc_ipi_replay
    std::atomic<bool> has_deferred{false};  // lets the replay skip the lock
    unsigned long replays = 0;             // only the owning thread counts
};

namespace {

using hostk::ThreadContext;

// The fast path of every register access: constant-initialised, so no
// initialisation guard, and in the executable, so the initial-exec model.
thread_local ThreadContext *self __attribute__((tls_model("initial-exec"))) = nullptr;

// Owns the context for the thread; tasks bound to it share it, so that a
// raise after the thread ended touches live memory (and is never taken).
struct ContextOwner {
    std::shared_ptr<ThreadContext> context;
    ~ContextOwner() { self = nullptr; }
};
thread_local ContextOwner owner;

std::mutex binding_lock;  // guards hostk_task::context of every task

// The slow paths stay out of line, so that the register accessors and the
// replay a lock's unlock makes are a few instructions each.
[[gnu::noinline]] ThreadContext &create_context()
{
    owner.context = std::make_shared<ThreadContext>();
    self = owner.context.get();
    return *self;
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
        hostk::InterruptHandler handler;
        {
            std::lock_guard guard(tc.lock);
            if (tc.pending.empty()) {
                set_pending(tc, false);
                return;
            }
            handler = std::move(tc.pending.front());
            tc.pending.pop_front();
            set_pending(tc, !tc.pending.empty());
        }
        run_hardirq(tc, task, handler);
    }
}

std::shared_ptr<ThreadContext> context_of(task_struct *task)
{
    std::lock_guard guard(binding_lock);
    return hostk::host_part(task).context;
}

bool interrupt_waits(const ThreadContext &tc)
{
    return !exempt(tc) && __atomic_load_n(&tc.regs.pending, __ATOMIC_ACQUIRE);
}

[[gnu::noinline]] void replay_deferred(ThreadContext &tc)
{
    std::lock_guard guard(tc.lock);
    for (hostk::InterruptHandler &handler : tc.deferred)
        tc.pending.push_back(std::move(handler));
    tc.deferred.clear();
    tc.has_deferred.store(false, std::memory_order_relaxed);
    set_pending(tc, !tc.pending.empty());
}

bool queue_interrupt(task_struct *target, hostk::InterruptHandler handler, bool deferrable)
{
    std::shared_ptr<ThreadContext> tc = context_of(target);
    if (!tc)
        return false;
    {
        std::lock_guard guard(tc->lock);
        if (deferrable && exempt(*tc)) {
            tc->deferred.push_back(std::move(handler));
            tc->has_deferred.store(true, std::memory_order_release);
        } else {
            tc->pending.push_back(std::move(handler));
            set_pending(*tc, true);
        }
    }
    if (tc.get() == self)
        hostk::take_interrupts();
    else
        hostk::task_kick(target);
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
    this_context();
    std::lock_guard guard(binding_lock);
    host_part(task).context = owner.context;
}

}  // namespace hostk

extern "C" {

struct hostk_tc *hostk_this_tc(void) { return &this_context().regs; }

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

EXPORT_SYMBOL(hostk_this_tc);
EXPORT_SYMBOL(hostk_take_pending);
EXPORT_SYMBOL(smtc_ipi_replay);
EXPORT_SYMBOL(local_bh_disable);
EXPORT_SYMBOL(local_bh_enable);
