#!/usr/bin/env bash
# What CI runs: builds the benchmarks and the latency probe, runs each benchmark very briefly and
# the probe in its quick form, and checks that every figure docs/performance.md needs came out
# without error, so that none of them can rot. A minute or two; docs/performance.md is left alone.
#   BUILD_DIR=...  where to build (default build-bench)
#   JOBS=...       parallel build jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-bench}"
# -O2: see scripts/bench.sh.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCARDBLE_WERROR=ON -DCARDBLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target cardble_bench cardble_latency_probe
"$build/bench/cardble_bench" --benchmark_min_time=0.01 \
  --benchmark_out="$build/bench-smoke.json" --benchmark_out_format=json
"$build/bench/cardble_latency_probe" --quick --out "$build/probe-smoke.json"
# With recording and the diagnostics log switched on, and the memory runs: see scripts/bench.sh.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
switched=(--benchmark_filter='^BM_Direct_(Status|Block8KPlatform|Block8K)$' --benchmark_min_time=0.01
  --benchmark_out_format=json)
CARDBLE_RECORD="$scratch/recording.json" "$build/bench/cardble_bench" "${switched[@]}" \
  --benchmark_out="$build/bench-smoke-recording.json"
CARDBLE_LOG="$scratch/diagnostics.log" "$build/bench/cardble_bench" "${switched[@]}" \
  --benchmark_out="$build/bench-smoke-log.json"
CARDBLE_RECORD="$scratch/million.json" "$build/bench/cardble_bench" --benchmark_filter='^BM_Record_' \
  --benchmark_out_format=json --benchmark_out="$build/bench-smoke-memory-on.json"
python3 "$root/bench/performance_table.py" --check --bench "$build/bench-smoke.json" \
  --probe "$build/probe-smoke.json" --recording "$build/bench-smoke-recording.json" \
  --log "$build/bench-smoke-log.json" \
  --memory "$build/bench-smoke.json" "$build/bench-smoke-memory-on.json"
echo "benchmarks and probe ran"
