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
# The 32-bit build's run-length figures, where g++ -m32 builds (Debian's g++-multilib).
runlength32=()
if BUILD_DIR="$build/word32" "$root/scripts/bench-32bit.sh" >"$build/runlength32.md"; then
  runlength32=(--runlength32 "$build/runlength32.md")
fi
mkdir -p "$root/docs"
python3 "$root/bench/performance_table.py" --bench "$build/bench-results.json" \
  --probe "$build/probe-results.json" --command "scripts/bench.sh" --out "$root/docs/performance.md" \
  --readme "$root/README.md" "${runlength32[@]}"
echo "wrote $root/docs/performance.md and the README's performance table"
