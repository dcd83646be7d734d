#!/usr/bin/env bash
# The run-length decoding figures of a 32-bit x86 build (g++ -m32, the i686 baseline: no AVX2 path,
# SSE2 chosen when it runs), which docs/performance.md gives apart from the 64-bit table: builds
# bench/word32/RunLength32.cpp with the decoder and runs it. Needs Debian's g++-multilib.
#   BUILD_DIR=...  where to build (default build-bench32)
#   --quick        one short try per figure (a check that it runs, not a measurement)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-bench32}"
mkdir -p "$build"
if ! echo 'int main() {}' | g++ -m32 -x c++ - -o "$build/probe" 2>/dev/null; then
  echo "g++ -m32 cannot build here: install g++-multilib" >&2
  exit 1
fi
rm -f "$build/probe"
g++ -m32 -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Werror -I"$root" -I"$root/bench" \
  "$root/bench/word32/RunLength32.cpp" "$root/bench/support/RunLengthInputs.cpp" \
  "$root/readers/packet/DecodeRunLength.cpp" -o "$build/cardble_runlength32"
echo "| input | decoded bytes | decode ns | memcpy ns | ratio to memcpy | ns per run |"
echo "|---|---:|---:|---:|---:|---:|"
"$build/cardble_runlength32" "$@" |
  awk 'BEGIN { text["literal"] = "literal-heavy"; text["run"] = "run-heavy"; text["mixed"] = "mixed" }
       { printf "| %s | %s | %s | %s | %s× | %s |\n", text[$1], $2, $3, $4, $5, ($1 == "run" ? $6 : "—") }'
