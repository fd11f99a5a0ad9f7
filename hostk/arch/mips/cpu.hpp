// The processor model: a thread context for every host thread that runs
// kernel code, with its TCStatus register and the interrupts that wait for
// it, and the soft-interrupt thread that runs timers and tasklets.
//
// How an interrupt reaches a thread context. An emulated interrupt is not a
// host signal: a signal handler that runs kernel code (locks, printk, a
// semaphore give) is not async-signal-safe, ThreadSanitizer reports or
// defers such handlers, and qemu user emulation delivers signals only at
// its own translation-block boundaries. Nor does a separate interrupt
// thread run the handler while the target goes on: the handler would then
// race the target on its preempt_count and its data, which an interrupt on
// the target never does, and IXMT would not hold it off.
//
// Instead the interrupt is queued on the target's thread context, and the
// target thread takes it itself, in hard-interrupt context, at its next
// interrupt point with IXMT clear:
//   - at once, when a thread raises an interrupt on itself;
//   - on a TCStatus write that clears IXMT (the accessors' only slow path);
//   - in smtc_ipi_replay when IXMT is clear;
//   - in its sleeps and in schedule(): the raiser kicks a sleeping target,
//     which takes the interrupt and sleeps on, as an idle processor would.
// While IXMT is set nothing is taken, so the lock holds interrupts off as on
// the target. A thread that spins in its own code with IXMT clear and never
// reaches an interrupt point is not interrupted; the target's code never
// needs that, and the tests do not rely on it. Everything is a mutex, a
// futex or a thread-local word, which behaves alike natively, under
// ThreadSanitizer and under qemu.
#pragma once

#include <functional>

struct task_struct;

namespace hostk {

struct ThreadContext;
using InterruptHandler = std::function<void()>;

// ----- test hooks -------------------------------------------------------------
// Raises an interrupt for the thread context that runs target (the thread
// that last made it its current task); the caller holds a reference to
// target, as for any task it names. The interrupt stays pending
// there until the context takes it with IXMT clear; the handler then runs on
// that thread, with current the task that thread runs as, its hard-interrupt
// count raised and IXMT set. False when target never ran on a thread.
bool raise_interrupt(task_struct *target, InterruptHandler handler);
// An inter-processor interrupt: as raise_interrupt, but when the target is
// interrupt exempt it is deferred until the target calls smtc_ipi_replay,
// as the kernel queues it on the target.
bool send_ipi(task_struct *target, InterruptHandler handler);
// How often the calling thread context has called smtc_ipi_replay.
unsigned long ipi_replay_count();

// ----- inside hostk -----------------------------------------------------------
// An interrupt point: takes what waits for the calling thread context if its
// IXMT is clear.
void take_interrupts();
// Makes the calling thread the thread context of task (set_current).
void bind_thread_context(task_struct *task);
// Drops the task's reference on its thread context (when the task is freed).
void unbind_thread_context(task_struct *task);
// A new thread context for a thread about to start, or nullptr when there is
// no memory for it; the thread makes it its own with adopt_thread_context
// (which takes over the reference) before it runs kernel code, so that it
// never has to make one itself. thread_context_put drops one never adopted.
ThreadContext *thread_context_create();
void adopt_thread_context(ThreadContext *context);
void thread_context_put(ThreadContext *context);
// Ends the soft-interrupt thread; timers and tasklets still queued are
// forgotten (shutdown).
void softirq_stop();

}  // namespace hostk
