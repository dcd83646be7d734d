#!/usr/bin/env bash
# Runs the cardble tool on every example scenario, the demo and a scan under valgrind's memcheck,
# failing on any memory error and on any block lost, definitely or possibly, at exit.
#   BUILD_DIR=...   a build of the tool to use (default build; built if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
if [[ ! -x "$build/tool/cardble" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDBLE_WERROR=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-4}" --target cardble_cli
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/cardble-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible
          --show-leak-kinds=definite,possible -q)
failed=()
runs=()
for example in "$root"/examples/*.json; do runs+=("run $example"); done
runs+=("demo" "scan")
for arguments in "${runs[@]}"; do
  # shellcheck disable=SC2086
  if ! (cd "$work" && "${memcheck[@]}" "$build/tool/cardble" $arguments >"$work/out.txt" 2>&1); then
    tail -n 40 "$work/out.txt"
    failed+=("$arguments")
  fi
done
echo "valgrind: ${#runs[@]} tool runs, ${#failed[@]} with a memory error or a leak"
if ((${#failed[@]})); then
  printf 'FAILED under valgrind: cardble %s\n' "${failed[@]}"
  exit 1
fi
