// Memory, log, tasks, the cycle counter and the interrupt lock, each beside
// the host primitive it rests on (or, for the lock, what a naive port of it
// to a host would do).
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench.hpp"
#include "hostk.hpp"
#include "lib/host_format.hpp"

#include "linux/sched.h"

#include <osal.h>

#include "osal_task.h"

namespace {

// ----- OSAL_archIrqLock + OSAL_archIrqUnlock ---------------------------------

void irq_lock_osal(benchmark::State &state)
{
    for (auto _ : state) {
        OSAL_Uint32 key = OSAL_archIrqLock();
        benchmark::ClobberMemory();
        OSAL_archIrqUnlock(key);
    }
    bench::goal_at_most(state, 0.05);
}

void irq_lock_host(benchmark::State &state)
{
    sigset_t all;
    sigfillset(&all);
    for (auto _ : state) {
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &all, &old);
        benchmark::ClobberMemory();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}

// ----- OSAL_archCountGet --------------------------------------------------------

void count_get_osal(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OSAL_archCountGet());
    bench::goal_at_most(state, 1.2);
}

void count_get_host(benchmark::State &state)
{
    for (auto _ : state) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        bench::escape(&now);
    }
}

// ----- OSAL_memCalloc + OSAL_memFree, 64 bytes -----------------------------------

void mem_calloc_osal(benchmark::State &state)
{
    for (auto _ : state) {
        void *block = OSAL_memCalloc(1, 64, 0);
        bench::escape(block);
        OSAL_memFree(block, 0);
    }
    bench::goal_at_most(state, 1.3);
}

void mem_calloc_host(benchmark::State &state)
{
    for (auto _ : state) {
        void *block = std::calloc(1, 64);
        bench::escape(block);
        std::free(block);
    }
}

// ----- OSAL_logMsg of a 60-character line ---------------------------------------

// 60 characters once the number is in; the newline is the caller's, as in
// every OSAL log line.
#define LOG_LINE_FORMAT "osal_bench: line %08u of the log, sixty characters long..\n"

void log_msg_osal(benchmark::State &state)
{
    unsigned line = 0;
    for (auto _ : state)
        OSAL_logMsg(LOG_LINE_FORMAT, line++);
    bench::goal_at_most(state, 1.3);
    hostk::clear_log();
}

// The least a kernel log must do: format the line, then copy it into a ring
// of the size of the kernel's log. The formatter is the C library's: in this
// process the name snprintf is the kernel's.
void log_msg_host(benchmark::State &state)
{
    constexpr std::size_t kRingBytes = 1 << 20;
    static char ring[kRingBytes];
    std::size_t head = 0;
    unsigned line = 0;
    for (auto _ : state) {
        char text[256];
        int length = hostk::host_snprintf(text, sizeof text, LOG_LINE_FORMAT, line++);
        std::size_t n = static_cast<std::size_t>(length < 255 ? length : 255);
        std::size_t first = n < kRingBytes - head ? n : kRingBytes - head;
        std::memcpy(ring + head, text, first);
        std::memcpy(ring, text + first, n - first);
        head = (head + n) % kRingBytes;
        benchmark::ClobberMemory();
    }
}

// ----- OSAL_taskCreate + the task's end ------------------------------------------

OSAL_Int32 return_at_once(void *) { return 0; }

void task_create_osal(benchmark::State &state)
{
    for (auto _ : state) {
        OSAL_TaskId task = OSAL_taskCreate("bench_child", 10, 0, return_at_once, nullptr);
        if (!task) {
            state.SkipWithError("OSAL_taskCreate failed");
            break;
        }
        bench::join_task(task);
    }
    bench::goal_at_most(state, 1.2);
}

// The same handshake as OSAL_taskCreate's: the creator waits until the new
// thread has started and said so.
void *post_at_once(void *started)
{
    sem_post(static_cast<sem_t *>(started));
    return nullptr;
}

void task_create_host(benchmark::State &state)
{
    sem_t started;
    sem_init(&started, 0, 0);
    for (auto _ : state) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, post_at_once, &started) != 0) {
            state.SkipWithError("pthread_create failed");
            break;
        }
        sem_wait(&started);
        pthread_join(thread, nullptr);
    }
    sem_destroy(&started);
}

}  // namespace

OSAL_BENCH(irq_lock_osal, "irq_lock/osal");
OSAL_BENCH(irq_lock_host, "irq_lock/host");
OSAL_BENCH(count_get_osal, "count_get/osal");
OSAL_BENCH(count_get_host, "count_get/host");
OSAL_BENCH(mem_calloc_osal, "mem_calloc_64/osal");
OSAL_BENCH(mem_calloc_host, "mem_calloc_64/host");
OSAL_BENCH(log_msg_osal, "log_msg_60/osal");
OSAL_BENCH(log_msg_host, "log_msg_60/host");
OSAL_BENCH(task_create_osal, "task_create/osal");
OSAL_BENCH(task_create_host, "task_create/host");
