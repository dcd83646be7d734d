#!/usr/bin/env bash
# The soak: builds cardble_soak and runs it (a few minutes at the default figures; CI runs a
# shorter one with every core busy through scripts/under-load.sh).
#   scripts/soak.sh [MESSAGES_PER_FAMILY=100000] [OPEN_CLOSE_CYCLES=1000]
#   BUILD_DIR=...   where to build (default build-robust; an existing build keeps its configuration)
# Every family exchanges the messages on a simulated clock the soak steps, good and bad mixed; the
# figures (messages, open/close cycles, resident set at start and end) are printed, and the run
# fails on any lost, corrupted or stray message and on anything left behind.
#   JOBS=...       parallel jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-robust}"
# A folder already configured (CI's Release build) keeps its configuration, so that its other
# programs are not rebuilt with different flags.
[[ -f "$build/CMakeCache.txt" ]] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDBLE_WERROR=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target cardble_soak
"$build/tests/robustness/soak/cardble_soak" "$@"
