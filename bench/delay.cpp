/*
 * Times OSAL_taskDelay against the monotonic clock and judges whether it wakes too early or too
 * late. delay_table has measure fill one Row for each pairing of delay and start mode, and prints
 * once the last is done. The samples run one after another in the calling task, which is blocked
 * meanwhile.
 */
#include "delay.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include <osal.h>

#include "linux/jiffies.h"

namespace bench {

namespace {

// One tick of 10 ms in nanoseconds; the rounding to ticks in measure assumes the same length.
constexpr double kTickNs = 10e6;

double monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct Row {
    OSAL_Uint32 ms;
    const char *start;
    OSAL_Uint32 ticks;
    double min, median, max;  // real sleep, in ticks
    unsigned long jiffies_min, jiffies_max;
    int early;  // samples shorter in real time than the ticks asked for
    int failed; // samples where OSAL_taskDelay reported OSAL_FAIL
    int samples;

    // Never early, and at most one tick late at the median.
    bool met() const { return early == 0 && median <= ticks + 1.0; }
};

Row measure(OSAL_Uint32 ms, bool random_start, int samples)
{
    // Rounds the delay up to whole ticks: 10 ms gives 1, and 15 ms would give 2. jiffies_min
    // starts at the largest value so that the first sample replaces it. samples must be at least
    // 1, since front() and back() below need an element.
    Row row{ms, random_start ? "random" : "back-to-back", (ms + 9) / 10, 0, 0, 0, ~0UL, 0, 0, 0, samples};
    // Seeding with the delay makes the phases repeat from run to run.
    std::mt19937 random(ms);
    std::uniform_int_distribution<long> phase_ns(0, static_cast<long>(kTickNs) - 1);
    std::vector<double> sleeps;
    // The first back-to-back delay starts, like the others, as a tick begins.
    OSAL_taskDelay(1);
    for (int i = 0; i < samples; ++i) {
        if (random_start) {
            timespec phase{0, phase_ns(random)};
            nanosleep(&phase, nullptr);
        }
        unsigned long j0 = jiffies;
        double t0 = monotonic_ns();
        OSAL_Status status = OSAL_taskDelay(ms);
        double t1 = monotonic_ns();
        // The mask takes the difference modulo 2^32, so a 32-bit counter that goes from 0xffffffff
        // to 1 still yields 2.
        unsigned long elapsed = (jiffies - j0) & 0xffffffffUL;
        double ticks = (t1 - t0) / kTickNs;
        sleeps.push_back(ticks);
        row.early += ticks < row.ticks;
        // A failed sample stays in the statistics, so one that returns at once counts as early
        // too.
        row.failed += status != OSAL_SUCCESS;
        row.jiffies_min = std::min(row.jiffies_min, elapsed);
        row.jiffies_max = std::max(row.jiffies_max, elapsed);
    }
    std::sort(sleeps.begin(), sleeps.end());
    row.min = sleeps.front();
    row.max = sleeps.back();
    std::size_t n = sleeps.size();
    row.median = n % 2 ? sleeps[n / 2] : (sleeps[n / 2 - 1] + sleeps[n / 2]) / 2;
    return row;
}

}  // namespace

void delay_table(int samples, const std::string &out_path)
{
    std::vector<Row> rows;
    for (OSAL_Uint32 ms : {10u, 20u, 100u})
        for (bool random_start : {false, true})
            rows.push_back(measure(ms, random_start, samples));

    std::printf("\nOSAL_taskDelay: real sleep in ticks of 10 ms, %d samples each\n", samples);
    std::printf("%-7s %5s %-13s %7s %7s %7s %9s %6s %6s  %s\n", "delay", "ticks", "start", "min", "median", "max",
                "jiffies", "early", "failed", "never early, median <= ticks + 1");
    for (const Row &r : rows)
        std::printf("%4u ms %5u %-13s %7.3f %7.3f %7.3f %4lu-%-4lu %6d %6d  %s\n", r.ms, r.ticks, r.start, r.min,
                    r.median, r.max, r.jiffies_min, r.jiffies_max, r.early, r.failed, r.met() ? "met" : "missed");
    std::fflush(stdout);

    if (out_path.empty())
        return;
    std::FILE *out = std::fopen(out_path.c_str(), "w");
    if (!out) {
        // Only the file is lost here: the table has already been printed.
        std::perror(out_path.c_str());
        return;
    }
    std::fprintf(out, "delay ms\tticks\tstart\tmin\tmedian\tmax\tjiffies min\tjiffies max\tearly\tfailed\tsamples\tresult\n");
    for (const Row &r : rows)
        std::fprintf(out, "%u\t%u\t%s\t%.3f\t%.3f\t%.3f\t%lu\t%lu\t%d\t%d\t%d\t%s\n", r.ms, r.ticks, r.start, r.min,
                     r.median, r.max, r.jiffies_min, r.jiffies_max, r.early, r.failed, r.samples,
                     r.met() ? "met" : "missed");
    std::fclose(out);
}

}  // namespace bench
