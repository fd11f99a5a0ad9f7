// Semaphores: the uncontended pairs, a ping-pong between two tasks and a
// contended mutex, each beside the host's semaphore or mutex.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <thread>

#include "bench.hpp"

#include <osal.h>

namespace {

// Acquires per worker and round of the contended mutex: enough to make the
// round's start and end a small part of it.
constexpr int kContendedOps = 1000;

// ----- binary acquire (no wait) + give ---------------------------------------------

void sem_binary_osal(benchmark::State &state)
{
    // Created available, so that the first acquire finds it free. Each iteration gives back what
    // it took, and the next one starts from the same state.
    OSAL_SemId sem = OSAL_semBinaryCreate(OSAL_SEM_AVAILABLE);
    for (auto _ : state) {
        OSAL_semAcquire(sem, OSAL_NO_WAIT);
        OSAL_semGive(sem);
    }
    OSAL_semDelete(sem);
    bench::goal_at_most(state, 1.3);
}

void sem_binary_host(benchmark::State &state)
{
    sem_t sem;
    // The value 1 plays the part of OSAL_SEM_AVAILABLE: trywait takes it to 0 and post brings it
    // back to 1, so no iteration sleeps.
    sem_init(&sem, 0, 1);
    for (auto _ : state) {
        sem_trywait(&sem);
        sem_post(&sem);
    }
    sem_destroy(&sem);
}

// ----- counting give + acquire (no wait) ----------------------------------------------

void sem_count_osal(benchmark::State &state)
{
    // Starts empty, hence the give comes first: the count goes from 0 to 1 and back to 0 in each
    // iteration and never piles up.
    OSAL_SemId sem = OSAL_semCountCreate(0);
    for (auto _ : state) {
        OSAL_semGive(sem);
        OSAL_semAcquire(sem, OSAL_NO_WAIT);
    }
    OSAL_semDelete(sem);
    bench::goal_at_most(state, 1.3);
}

void sem_count_host(benchmark::State &state)
{
    sem_t sem;
    sem_init(&sem, 0, 0);
    for (auto _ : state) {
        sem_post(&sem);
        sem_trywait(&sem);
    }
    sem_destroy(&sem);
}

// ----- mutex acquire + give, uncontended; and nested by the owner ----------------------

class RecursiveMutex {
public:
    // The recursive type lets the owner lock again, as sem_mutex_nested_host does; a normal mutex
    // would deadlock there. The attributes can go as soon as the mutex is initialised, since it no
    // longer depends on them.
    RecursiveMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~RecursiveMutex() { pthread_mutex_destroy(&mutex_); }
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

void sem_mutex_osal(benchmark::State &state)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    for (auto _ : state) {
        OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER);
        OSAL_semGive(mutex);
    }
    OSAL_semDelete(mutex);
    bench::goal_at_most(state, 1.3);
}

void sem_mutex_host(benchmark::State &state)
{
    RecursiveMutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}

void sem_mutex_nested_osal(benchmark::State &state)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    // Held across the whole loop, so that each timed acquire is a nested one by the owner and the
    // mutex never becomes free in between.
    OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER);
    for (auto _ : state) {
        OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER);
        OSAL_semGive(mutex);
    }
    // Balances the acquire before the loop, so the mutex is free when it is deleted.
    OSAL_semGive(mutex);
    OSAL_semDelete(mutex);
    bench::goal_at_most(state, 1.3);
}

void sem_mutex_nested_host(benchmark::State &state)
{
    RecursiveMutex mutex;
    mutex.lock();
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
    // Must come before the destructor runs: destroying a locked mutex is undefined.
    mutex.unlock();
}

// ----- ping-pong through two binary semaphores -----------------------------------------

// The benchmark's task gives ping and waits for pong; the partner task
// answers each ping with a pong. One iteration is one round trip.
void sem_pingpong_osal(benchmark::State &state)
{
    // Both start taken, so neither side gets past its first acquire until the other has given.
    OSAL_SemId ping = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    OSAL_SemId pong = OSAL_semBinaryCreate(OSAL_SEM_TAKEN);
    std::atomic<bool> stop{false};
    OSAL_TaskId partner = bench::start_task("bench_pong", [&] {
        for (;;) {
            OSAL_semAcquire(ping, OSAL_WAIT_FOREVER);
            // Checked after each wake-up and before the answer, so the final ping ends the task
            // without a pong that nobody waits for.
            if (stop.load())
                return;
            OSAL_semGive(pong);
        }
    });
    for (auto _ : state) {
        // The next ping is given only after the pong has arrived, so at most one ping is
        // outstanding and a binary semaphore is enough to carry it.
        OSAL_semGive(ping);
        OSAL_semAcquire(pong, OSAL_WAIT_FOREVER);
    }
    // The order matters: stop is set first, then the give wakes the partner, which reads it. The
    // other way round, the partner could answer with a pong and wait for a ping that never comes.
    // The join precedes the deletes because the partner uses both semaphores, and stop lives in
    // this frame.
    stop.store(true);
    OSAL_semGive(ping);
    bench::join_task(partner);
    OSAL_semDelete(ping);
    OSAL_semDelete(pong);
    bench::goal_at_most(state, 1.3);
}

void sem_pingpong_host(benchmark::State &state)
{
    sem_t ping, pong;
    sem_init(&ping, 0, 0);
    sem_init(&pong, 0, 0);
    std::atomic<bool> stop{false};
    // Captures the semaphores and stop by reference, so it must be joined before they are
    // destroyed.
    std::thread partner([&] {
        for (;;) {
            sem_wait(&ping);
            if (stop.load())
                return;
            sem_post(&pong);
        }
    });
    for (auto _ : state) {
        sem_post(&ping);
        sem_wait(&pong);
    }
    stop.store(true);
    sem_post(&ping);
    partner.join();
    sem_destroy(&ping);
    sem_destroy(&pong);
}

// ----- N workers contending for one mutex: total throughput ---------------------------

void contended_figures(benchmark::State &state, int workers)
{
    // One round is workers times kContendedOps acquires: 4 workers make 4000. Time divided by ops
    // is then the cost of one acquire across the whole crew, comparable between thread counts.
    bench::set_ops(state, static_cast<double>(workers) * kContendedOps);
    // Only 4 and 16 workers carry a goal; 1, 2 and 8 are left as scaling figures. The goal is a
    // lower bound, as it is on throughput.
    if (workers == 4 || workers == 16)
        bench::goal_at_least(state, 0.7);
}

void mutex_contended_osal(benchmark::State &state)
{
    int workers = static_cast<int>(state.range(0));
    OSAL_SemId mutex = OSAL_semMutexCreate();
    // A plain long: the mutex alone keeps the workers' increments apart. The escape in the loop
    // makes the compiler store each increment while the mutex is held.
    long shared = 0;
    {
        // The inner scope ends the crew before the mutex is deleted: its destructor joins every
        // worker, and the body refers to mutex and shared by reference. The benchmark's own task
        // does not contend; it waits in round() until all workers are done.
        bench::Crew crew(bench::Crew::Kind::osal_tasks, workers, [&](int, int ops) {
            for (int i = 0; i < ops; ++i) {
                OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER);
                ++shared;
                bench::escape(&shared);
                OSAL_semGive(mutex);
            }
        });
        for (auto _ : state)
            crew.round(kContendedOps);
    }
    OSAL_semDelete(mutex);
    contended_figures(state, workers);
}

void mutex_contended_host(benchmark::State &state)
{
    int workers = static_cast<int>(state.range(0));
    // A default mutex rather than RecursiveMutex, since no worker here locks it twice.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    long shared = 0;
    {
        bench::Crew crew(bench::Crew::Kind::host_threads, workers, [&](int, int ops) {
            for (int i = 0; i < ops; ++i) {
                pthread_mutex_lock(&mutex);
                ++shared;
                bench::escape(&shared);
                pthread_mutex_unlock(&mutex);
            }
        });
        for (auto _ : state)
            crew.round(kContendedOps);
    }
    // By now the crew's scope has closed and no worker can still hold the mutex.
    pthread_mutex_destroy(&mutex);
    contended_figures(state, workers);
}

}  // namespace

OSAL_BENCH(sem_binary_osal, "sem_binary/osal");
OSAL_BENCH(sem_binary_host, "sem_binary/host");
OSAL_BENCH(sem_mutex_osal, "sem_mutex/osal");
OSAL_BENCH(sem_mutex_host, "sem_mutex/host");
OSAL_BENCH(sem_mutex_nested_osal, "sem_mutex_nested/osal");
OSAL_BENCH(sem_mutex_nested_host, "sem_mutex_nested/host");
OSAL_BENCH(sem_count_osal, "sem_count/osal");
OSAL_BENCH(sem_count_host, "sem_count/host");
OSAL_BENCH(sem_pingpong_osal, "sem_pingpong/osal");
OSAL_BENCH(sem_pingpong_host, "sem_pingpong/host");
// Runs with 1, 2, 4, 8 and 16 workers. The range must match the host's line below and include the
// counts to which contended_figures gives a goal.
OSAL_BENCH(mutex_contended_osal, "mutex_contended/osal")->ArgName("threads")->RangeMultiplier(2)->Range(1, 16);
OSAL_BENCH(mutex_contended_host, "mutex_contended/host")->ArgName("threads")->RangeMultiplier(2)->Range(1, 16);
