#!/usr/bin/env bash
# bench/run.sh [BUILD_DIR] [osal_bench options...]
#
# Runs the benchmark suite of an optimised build (default build/) with
# repetitions, prints the table of ratios (OSAL / host, median of the
# repetitions) and writes into BUILD_DIR/bench/ (or BENCH_OUT):
#   results.json  Google Benchmark's output
#   ratios.tsv    one line per pair: name, OSAL ns, baseline ns, ratio, goal, met|missed
#   scaling.tsv   the thread-count figures (no goal)
#   delay.tsv     the accuracy of OSAL_taskDelay
#   fairness.tsv  the contended mutex: operations and worst wait of each task
#   table.txt     the machine, the date, the command and both tables
#   ratios.png    the ratios against their goals, when gnuplot is installed
# BENCH_REPETITIONS (default 9) and BENCH_MIN_TIME (seconds per repetition,
# default 0.2) set the length of the run. A benchmark is never a test: a
# missed goal does not change the exit status.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
repetitions=${BENCH_REPETITIONS:-9}
min_time=${BENCH_MIN_TIME:-0.2}
out=${BENCH_OUT:-$build/bench}

if [ ! -x "$build/bin/osal_bench" ] || [ ! -x "$build/bin/osal_bench_ratios" ]; then
    echo "bench/run.sh: $build/bin/osal_bench is not built (is libbenchmark-dev installed?)" >&2
    exit 1
fi
mkdir -p "$out"

command=("$build/bin/osal_bench" "--benchmark_repetitions=$repetitions" "--benchmark_min_time=$min_time"
         --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true
         "--benchmark_out=$out/results.json" --benchmark_out_format=json "--delay-out=$out/delay.tsv"
         "--fairness-out=$out/fairness.tsv" "$@")
{
    echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores"
    echo "date:    $(date -u)"
    echo "command: ${command[*]}"
} > "$out/table.txt"
cat "$out/table.txt"

"${command[@]}" | tee "$out/console.txt"
"$build/bin/osal_bench_ratios" "$out/results.json" "$out" | tee "$out/ratios.txt"
{
    sed -n '/^\(OSAL_taskDelay\|Contended mutex\)/,$p' "$out/console.txt"
    cat "$out/ratios.txt"
} >> "$out/table.txt"

if command -v gnuplot > /dev/null; then
    gnuplot -e "tsv='$out/ratios.tsv'; png='$out/ratios.png'" "$here/plot.gp" && echo "plot: $out/ratios.png"
else
    echo "no gnuplot (Debian: gnuplot-nox): no plot"
fi
