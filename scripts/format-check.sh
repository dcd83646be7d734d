#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format 14 makes of it under the
# root's .clang-format. Every file is formatted, so checking them all also checks the changed ones.
#   scripts/format-check.sh          check, list the files that differ
#   scripts/format-check.sh --fix    format them in place
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [[ "${1:-}" == "--fix" ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
differ=()
for file in "${files[@]}"; do
  "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
if [[ ${#differ[@]} -gt 0 ]]; then
  printf 'not formatted (scripts/format-check.sh --fix formats them):\n' >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "formatting: ${#files[@]} files match .clang-format"
