#!/usr/bin/env bash
# Builds the benchmarks in Release, runs every one of them in full (5 repetitions, interleaved at
# random so that a change in the machine's load falls on the library and its baseline alike), runs
# the latency probe (close latency, idle cost, delivery place; about a minute of real time) and the
# 32-bit run-length figures (scripts/bench-32bit.sh, where g++ -m32 builds) and regenerates
# docs/performance.md from their output.
#   BUILD_DIR=...  where to build (default build-bench)
#   JOBS=...       parallel build jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-bench}"
# -O2 rather than Release's -O3: GCC 12 reports a false -Wrestrict in std::string at -O3 under
# -Werror in the simulated platform.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCARDBLE_WERROR=ON -DCARDBLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target cardble_bench cardble_latency_probe
"$build/bench/cardble_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true --benchmark_min_time=0.5 \
  --benchmark_out="$build/bench-results.json" --benchmark_out_format=json
"$build/bench/cardble_latency_probe" --out "$build/probe-results.json"
# Recording and the diagnostics log are switched on from outside the process, as for any host: the
# direct status and block figures with each come from runs of their own, writing into a scratch
# folder removed at the end. The million notifications' peak resident set is the process's: each
# of its runs, recording off and on, is a process of its own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
switched=(--benchmark_filter='^BM_Direct_(Status|Block8KPlatform|Block8K)$' --benchmark_repetitions=5
  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true
  --benchmark_min_time=0.2 --benchmark_out_format=json)
CARDBLE_RECORD="$scratch/recording.json" "$build/bench/cardble_bench" "${switched[@]}" \
  --benchmark_out="$build/bench-recording.json"
CARDBLE_LOG="$scratch/diagnostics.log" "$build/bench/cardble_bench" "${switched[@]}" \
  --benchmark_out="$build/bench-log.json"
memory=()
for run in 1 2 3; do
  "$build/bench/cardble_bench" --benchmark_filter='^BM_Record_' --benchmark_out_format=json \
    --benchmark_out="$build/bench-memory-off-$run.json"
  CARDBLE_RECORD="$scratch/million.json" "$build/bench/cardble_bench" --benchmark_filter='^BM_Record_' \
    --benchmark_out_format=json --benchmark_out="$build/bench-memory-on-$run.json"
  memory+=("$build/bench-memory-off-$run.json" "$build/bench-memory-on-$run.json")
done
# The 32-bit build's run-length figures, where g++ -m32 builds (Debian's g++-multilib).
runlength32=()
if BUILD_DIR="$build/word32" "$root/scripts/bench-32bit.sh" >"$build/runlength32.md"; then
  runlength32=(--runlength32 "$build/runlength32.md")
fi
mkdir -p "$root/docs"
python3 "$root/bench/performance_table.py" --bench "$build/bench-results.json" \
  --probe "$build/probe-results.json" --recording "$build/bench-recording.json" \
  --log "$build/bench-log.json" --memory "${memory[@]}" --command "scripts/bench.sh" \
  --out "$root/docs/performance.md" --readme "$root/README.md" "${runlength32[@]}"
echo "wrote $root/docs/performance.md and the README's performance table"
