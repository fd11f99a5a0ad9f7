// What the benchmark files share: how a figure names its pair and goal, the
// kernel the suite runs in, and a crew of workers for the figures that take
// several threads.
//
// Every OSAL figure is registered as "PAIR/osal", its host baseline as
// "PAIR/host" (with the same arguments); the ratio tool pairs them by name.
// A second baseline of the same figure, "PAIR/host_NAME", makes a row of its
// own, "PAIR (NAME)", with the goal that it sets itself.
// The counters below travel in Google Benchmark's JSON output:
//   ops      operations per iteration: the figure is real time / ops
//   goal_le  the pair's goal, OSAL / host at most this (time ratios)
//   goal_ge  the pair's goal, OSAL / host throughput at least this
// A pair without a goal is a scaling figure and goes to its own table.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <osal.h>

// Registers one side of a pair. Every figure is timed on the wall clock:
// several take more than one thread, and the others should be comparable.
#define OSAL_BENCH(fn, name) \
    BENCHMARK(fn)->Name(name)->UseRealTime()->Unit(benchmark::kNanosecond)

namespace bench {

// The suite's kernel: booted once, with its root in a fresh directory that
// holds the queues' directory and the host baselines' FIFOs.
const std::filesystem::path &kernel_root();
// A path for a host-side file of the suite, outside the kernel's own tree.
std::filesystem::path host_scratch(const std::string &name);
// Removes the kernel's root and the scratch files, at the end of the run.
void remove_run_directory();

// Makes the compiler assume that p, and the memory it points to, is used.
// Not benchmark::DoNotOptimize on a variable: the "+m,r" operand of the
// library's 1.7 headers made GCC 12 (with AddressSanitizer) hand on the
// variable's address in place of its value.
inline void escape(const void *p) { asm volatile("" : : "r"(p) : "memory"); }

inline void set_ops(benchmark::State &state, double ops) { state.counters["ops"] = ops; }
inline void goal_at_most(benchmark::State &state, double ratio) { state.counters["goal_le"] = ratio; }
inline void goal_at_least(benchmark::State &state, double ratio) { state.counters["goal_ge"] = ratio; }

// Starts an OSAL task running fn; the task ends when fn returns, and
// join_task waits for that and frees what the handle holds.
OSAL_TaskId start_task(const char *name, std::function<void()> fn);
void join_task(OSAL_TaskId task);

// Workers that each run one round of operations on command, so that the
// benchmark thread can time whole rounds. The same crew serves OSAL tasks
// and host threads, so that both sides of a pair pay the same coordination.
class Crew {
public:
    using Body = std::function<void(int worker, int ops)>;
    enum class Kind { osal_tasks, host_threads };

    Crew(Kind kind, int workers, Body body);
    ~Crew();
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;

    // Every worker runs body(worker, ops) once; returns when all are done.
    void round(int ops);

private:
    void work(int worker);

    Body body_;
    int workers_;
    int ops_ = 0;
    std::atomic<unsigned> generation_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> stopping_{false};
    std::vector<OSAL_TaskId> tasks_;
    std::vector<std::thread> threads_;
};

}  // namespace bench
