#!/usr/bin/env bash
# A small mutation check: rebuilds with each of a few named constants weakened, or an answer or a
# report of the library cut, and requires at least one test to fail for each, so that the tests
# are shown to hold these limits and outcomes down. One
# build folder is reused: only the objects the mutated file reaches are rebuilt, only the test
# binaries that cover the constant are relinked and run. The source is restored after each
# mutation, also when the script fails or is interrupted.
#   BUILD_DIR=...  the build folder (default build-mutation)
#   JOBS=...       build jobs (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-mutation}"
jobs="${JOBS:-2}"

# name | extended regular expression of the line's mutated part | what it becomes | test binaries
mutations=(
  "subscribe attempts 14 -> 1|(kSubscribeAttempts = )14\\b|\\11|cardble_tests_gatt cardble_tests_robustness"
  "interface detail tries 3 -> 1|(kDetailAllocationTries = )3\\b|\\11|cardble_tests_boundary"
  "security repeats removed|(kMaxSecuredCalls = )4\\b|\\11|cardble_tests_gatt cardble_tests_robustness"
  "block index limit 16 -> 17|(kSlots = )16\\b|\\117|cardble_tests_readers_packet cardble_tests_robustness"
  "Send answers 0 for a refused write|(return )(deviceContext->WriteCharacteristic\\(serviceHandle, &Char0200Uuid)|\\10 * \\2|cardble_tests_robustness"
  "presence retry pause 250 -> 1 ms|(kPresenceRetryPauseMs = )250\\b|\\11|cardble_tests_robustness"
  "failed block message dropped silently|if \\(!reported_\\) notices|if (false) notices|cardble_tests_robustness"
)

backup=""
mutated=""
restore() {
  if [[ -n "$mutated" ]]; then
    cp "$backup" "$mutated"  # not -p: a fresh time stamp, so the next build recompiles it
    rm -f "$backup"
    mutated=""
  fi
}
trap restore EXIT INT TERM

[[ -f "$build/CMakeCache.txt" ]] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDBLE_WERROR=ON >/dev/null

survived=()
for mutation in "${mutations[@]}"; do
  IFS='|' read -r name pattern replacement binaries <<<"$mutation"
  mapfile -t files < <(grep -rlE "$pattern" "$root/boundary" "$root/gatt" "$root/readers")
  if ((${#files[@]} != 1)); then
    echo "mutation-check: \"$name\": the pattern /$pattern/ matches ${#files[@]} files, not 1;" \
      "the constant was renamed or moved, update scripts/mutation-check.sh" >&2
    exit 2
  fi
  backup=$(mktemp)
  cp "${files[0]}" "$backup"
  mutated="${files[0]}"
  sed -E -i "s/$pattern/$replacement/" "$mutated"
  echo "== $name (${mutated#"$root"/}:$(diff "$backup" "$mutated" | sed -n 's/^> */ /p'))"
  read -r -a targets <<<"$binaries"
  cmake --build "$build" -j"$jobs" --target "${targets[@]}" >"$build/mutation.log" 2>&1 || {
    tail -n 30 "$build/mutation.log"
    echo "mutation-check: \"$name\" does not build" >&2
    exit 2
  }
  caught=""
  for target in "${targets[@]}"; do
    # The first failure is enough to know the mutation is caught.
    if ! "$build/tests/$target" --gtest_brief=1 --gtest_fail_fast >"$build/$target.mutation.log" 2>&1; then
      caught="$target: $(grep -m1 "^\[  FAILED  \]" "$build/$target.mutation.log" | sed "s/, where.*//")"
      break
    fi
  done
  restore
  if [[ -n "$caught" ]]; then
    echo "   caught ($caught)"
  else
    echo "   SURVIVED: every covering test passed"
    survived+=("$name")
  fi
done

# Leave the whole folder built from the restored source: later stages may use it.
cmake --build "$build" -j"$jobs" >/dev/null
if ((${#survived[@]})); then
  printf 'mutation-check: no test fails when %s\n' "${survived[@]}" >&2
  exit 1
fi
echo "mutation-check: all ${#mutations[@]} mutations caught"
