/*
 * Lets tasks compete for one mutex for a fixed time and compares how evenly an OSAL mutex and a
 * pthread mutex serve them. osal_row and host_row differ in the lock and in how they start
 * workers, while Contest holds the common loop, the start and stop flags and the results. The
 * order matters: start the workers, call run, join them, and only then delete the lock and read
 * row.
 */
#include "fairness.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "bench.hpp"

#include <osal.h>

namespace bench {

namespace {

double monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct Worker {
    long ops = 0;
    double worst_wait_ns = 0;
};

struct Row {
    const char *lock;
    int tasks;
    long ops_min, ops_median, ops_max;
    double wait_median_us, wait_max_us;  // of the tasks' worst waits
};

// Every worker takes and gives the lock until told to stop, timing each
// acquire; the workers start together and run for the milliseconds.
class Contest {
public:
    // Sizes the vector up front, so each worker can store into its own element without a lock and
    // without the vector moving.
    explicit Contest(int tasks) : workers_(static_cast<std::size_t>(tasks)) {}

    template <typename Acquire, typename Release> void work(int index, Acquire acquire, Release release)
    {
        ready_.fetch_add(1);
        while (!go_.load())
            std::this_thread::yield();
        // Counting in a local keeps the workers from writing to neighbouring elements of workers_
        // during the contest; the result is stored once, after the loop.
        Worker mine;
        // Relaxed order is enough: the flag carries no data, and the results are read after the
        // join. The check comes between rounds, so a worker still waiting when the flag is set
        // gets the lock once more, counts it and leaves without holding it.
        while (!stop_.load(std::memory_order_relaxed)) {
            double start = monotonic_ns();
            acquire();
            double waited = monotonic_ns() - start;
            ++shared_;
            escape(&shared_);
            release();
            ++mine.ops;
            mine.worst_wait_ns = std::max(mine.worst_wait_ns, waited);
        }
        workers_[static_cast<std::size_t>(index)] = mine;
    }

    void run(int milliseconds)
    {
        // Waits until every worker has checked in, so the time spent creating them is not part of
        // the contest.
        while (ready_.load() != static_cast<int>(workers_.size()))
            std::this_thread::yield();
        go_.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        stop_.store(true);
    }

    Row row(const char *lock) const
    {
        std::vector<long> ops;
        std::vector<double> waits;
        for (const Worker &w : workers_) {
            ops.push_back(w.ops);
            waits.push_back(w.worst_wait_ns / 1e3);
        }
        std::sort(ops.begin(), ops.end());
        std::sort(waits.begin(), waits.end());
        // For an even count this is the upper of the two middle values, not their mean: index 2 of
        // 4 tasks, index 8 of 16. Operations and waits are sorted apart, so one row can mix
        // figures of different tasks.
        std::size_t mid = ops.size() / 2;
        int tasks = static_cast<int>(ops.size());
        return Row{lock, tasks, ops.front(), ops[mid], ops.back(), waits[mid], waits.back()};
    }

private:
    std::vector<Worker> workers_;
    std::atomic<int> ready_{0};
    std::atomic<bool> go_{false}, stop_{false};
    long shared_ = 0;  // guarded by the lock under test
};

Row osal_row(int tasks, int milliseconds)
{
    OSAL_SemId mutex = OSAL_semMutexCreate();
    Contest contest(tasks);
    std::vector<OSAL_TaskId> workers;
    for (int i = 0; i < tasks; ++i)
        workers.push_back(start_task("bench_fair", [&contest, mutex, i] {
            contest.work(
                i, [mutex] { OSAL_semAcquire(mutex, OSAL_WAIT_FOREVER); }, [mutex] { OSAL_semGive(mutex); });
        }));
    contest.run(milliseconds);
    // The workers hold a reference to contest and use the mutex until they finish, so both must
    // outlive the joins.
    for (OSAL_TaskId task : workers)
        join_task(task);
    OSAL_semDelete(mutex);
    return contest.row("OSAL mutex");
}

Row host_row(int tasks, int milliseconds)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Contest contest(tasks);
    std::vector<std::thread> workers;
    // The mutex is captured by reference because a pthread mutex must not be used through a copy.
    for (int i = 0; i < tasks; ++i)
        workers.emplace_back([&contest, &mutex, i] {
            contest.work(
                i, [&mutex] { pthread_mutex_lock(&mutex); }, [&mutex] { pthread_mutex_unlock(&mutex); });
        });
    contest.run(milliseconds);
    for (std::thread &worker : workers)
        worker.join();
    pthread_mutex_destroy(&mutex);
    return contest.row("pthread mutex");
}

}  // namespace

void fairness_table(int milliseconds, const std::string &out_path)
{
    std::vector<Row> rows;
    for (int tasks : {4, 16}) {
        rows.push_back(osal_row(tasks, milliseconds));
        rows.push_back(host_row(tasks, milliseconds));
    }

    std::printf("\nContended mutex, fairness: %d ms of acquire + give per row; per task its operations\n"
                "and its worst wait (longest acquire), in us\n", milliseconds);
    std::printf("%-14s %5s %10s %10s %10s %12s %12s\n", "lock", "tasks", "ops min", "ops median", "ops max",
                "worst median", "worst max");
    for (const Row &r : rows)
        std::printf("%-14s %5d %10ld %10ld %10ld %12.1f %12.1f\n", r.lock, r.tasks, r.ops_min, r.ops_median,
                    r.ops_max, r.wait_median_us, r.wait_max_us);
    std::fflush(stdout);

    if (out_path.empty())
        return;
    std::FILE *out = std::fopen(out_path.c_str(), "w");
    if (!out) {
        std::perror(out_path.c_str());
        return;
    }
    std::fprintf(out, "lock\ttasks\tms\tops min\tops median\tops max\tworst wait median us\tworst wait max us\n");
    for (const Row &r : rows)
        std::fprintf(out, "%s\t%d\t%d\t%ld\t%ld\t%ld\t%.1f\t%.1f\n", r.lock, r.tasks, milliseconds, r.ops_min,
                     r.ops_median, r.ops_max, r.wait_median_us, r.wait_max_us);
    std::fclose(out);
}

}  // namespace bench
