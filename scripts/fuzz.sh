#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# replays the inputs of earlier findings (fuzz/regressions/<target>/), then fuzzes every target
# for a bounded time from its seed corpus (fuzz/corpus/<target>/). Fails on any finding.
#   scripts/fuzz.sh            every target for 45 s (what CI runs)
#   scripts/fuzz.sh SECONDS    every target for SECONDS
#   TARGETS="fuzz_pack_path"   only these targets
#   BUILD_DIR=...              where to build (default build-fuzz)
# New inputs the fuzzer finds go to a scratch corpus, never into the repository; a finding's input
# is kept in the scratch folder printed at the end. The executions per target are printed as a
# table, the figures of the reliability notes.
#   JOBS=...       parallel jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-45}"
build="${BUILD_DIR:-$root/build-fuzz}"
work=$(mktemp -d "${TMPDIR:-/tmp}/cardble-fuzz.XXXXXX")

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCARDBLE_BUILD_FUZZ=ON -DCARDBLE_BUILD_TESTS=OFF -DCARDBLE_BUILD_TOOL=ON \
  -DCARDBLE_SANITIZE=address,undefined -DCARDBLE_WERROR=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target cardble_fuzz
read -r -a targets <<<"${TARGETS:-$(tr '\n' ' ' <"$build/fuzz/targets.txt")}"

failed=()
summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  regressions="$root/fuzz/regressions/$target"
  if [[ -d "$regressions" ]]; then
    echo "== $target: replaying $(find "$regressions" -type f | wc -l) earlier findings"
    if ! "$binary" -runs=0 -artifact_prefix="$work/$target/artifacts/" "$regressions" \
        >"$work/$target/regressions.log" 2>&1; then
      tail -n 30 "$work/$target/regressions.log"
      failed+=("$target (an earlier finding still fails)")
      continue
    fi
  fi
  seeds=("$root/fuzz/corpus/$target")
  # The scenario target starts from the example scenario files themselves, beside its edge cases.
  [[ "$target" == fuzz_scenario ]] && seeds+=("$root/examples")
  # The file loaders take the JSON tokens of their formats, deep nesting among them.
  dictionary=()
  case "$target" in
    fuzz_scenario | fuzz_world_loader) dictionary=(-dict="$root/fuzz/dictionaries/json.dict") ;;
  esac
  echo "== $target: fuzzing for ${seconds}s"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "${dictionary[@]}" \
      -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
      "${seeds[@]}" >"$work/$target/fuzz.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$target/fuzz.log" | awk '{print $2}')
    summary+=("$(printf '%-26s %12s executions in %ss' "$target" "${runs:-?}" "$seconds")")
  else
    grep -E 'invariant broken|ERROR|SUMMARY|runtime error' "$work/$target/fuzz.log" | head -n 20
    failed+=("$target (input in $work/$target/artifacts)")
  fi
done

echo
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  printf 'FINDING: %s\n' "${failed[@]}"
  exit 1
fi
rm -rf "$work"
