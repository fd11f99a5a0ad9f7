// osal_bench: the benchmark suite. Boots one hosted kernel, runs every
// figure inside an OSAL task (a kernel context that shares the kernel's
// initial file table with every task the figures start), then measures the
// accuracy of OSAL_taskDelay and the fairness of the contended mutex.
//
// Own options, besides Google Benchmark's:
//   --smoke             every figure a few iterations, one delay each, fairness
//                       rows of 5 ms: shows that the suite still works,
//                       measures nothing
//   --delay-samples=N   delays measured per length and start (default 25;
//                       0 skips the delay table)
//   --delay-out=FILE    the delay table as tab-separated values too
//   --fairness-ms=N     milliseconds of each fairness row (default 300; 0
//                       skips the fairness table)
//   --fairness-out=FILE the fairness table as tab-separated values too
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.hpp"
#include "delay.hpp"
#include "fairness.hpp"
#include "hooks.hpp"
#include "hostk.hpp"

namespace {

struct Options {
    bool smoke = false;
    int delay_samples = 25;
    std::string delay_out;
    int fairness_ms = 300;
    std::string fairness_out;
};

bool take_option(const char *arg, const char *name, std::string *value)
{
    std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=')
        return false;
    *value = arg + length + 1;
    return true;
}

// Takes our options out of argv and leaves Google Benchmark's in it.
Options parse_options(int *argc, char **argv, std::vector<char *> *kept)
{
    Options options;
    kept->push_back(argv[0]);
    for (int i = 1; i < *argc; ++i) {
        std::string value;
        if (std::strcmp(argv[i], "--smoke") == 0)
            options.smoke = true;
        else if (take_option(argv[i], "--delay-samples", &value))
            options.delay_samples = std::atoi(value.c_str());
        else if (take_option(argv[i], "--delay-out", &value))
            options.delay_out = value;
        else if (take_option(argv[i], "--fairness-ms", &value))
            options.fairness_ms = std::atoi(value.c_str());
        else if (take_option(argv[i], "--fairness-out", &value))
            options.fairness_out = value;
        else
            kept->push_back(argv[i]);
    }
    if (options.smoke) {
        static char min_time[] = "--benchmark_min_time=0.0001";
        kept->push_back(min_time);
        options.delay_samples = options.delay_samples ? 1 : 0;
        options.fairness_ms = options.fairness_ms ? 5 : 0;
    }
    *argc = static_cast<int>(kept->size());
    kept->push_back(nullptr);
    return options;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args;
    Options options = parse_options(&argc, argv, &args);
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data()))
        return 2;

    hostk::BootOptions boot;
    boot.root = bench::kernel_root().string();
    hostk::boot(boot);
    {
        // The creator of the suite's task has to be a kernel context too.
        hostk::UserProcess process("osal_bench");
        OSAL_TaskId suite = bench::start_task("osal_bench", [&options] {
            benchmark::RunSpecifiedBenchmarks();
            if (options.delay_samples > 0)
                bench::delay_table(options.delay_samples, options.delay_out);
            if (options.fairness_ms > 0)
                bench::fairness_table(options.fairness_ms, options.fairness_out);
        });
        bench::join_task(suite);
    }
    benchmark::Shutdown();
    hostk::shutdown();
    bench::remove_run_directory();
    return 0;
}
