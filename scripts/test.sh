#!/usr/bin/env bash
# Builds the library, the tool and every test, and runs the tests.
#   BUILD_DIR=...   where to build (default build)
#   CMAKE_ARGS=...  extra configure arguments, e.g. -DCARDBLE_SANITIZE=address,undefined
#   CTEST_ARGS=...  extra ctest arguments, e.g. -R Lifecycle
#   JOBS=...        parallel build and test jobs (default: the number of cores)
# ctest runs each test in a process of its own, and each skipped test is listed with its reason.
# Unless CTEST_ARGS picks some tests, every test program then also runs whole, once, in one
# process and in a random order (--gtest_shuffle), so that no test depends on the process it runs
# in or on the tests before it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
build="${BUILD_DIR:-$root/build}"
jobs=${JOBS:-$(nproc)}
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$jobs"
# shellcheck disable=SC2086
ctest --test-dir "$build" -j"$jobs" --output-on-failure ${CTEST_ARGS:-}
# ctest's summary says only "Skipped"; the reason each test gave is in its output.
awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[^:]*: /, ""); test = $0 }
     reason { printf "skipped %s: %s\n", test, $0; reason = 0 }
     /: Skipped$/ { reason = 1 }' "$build/Testing/Temporary/LastTest.log"

if [[ -z "${CTEST_ARGS:-}" ]]; then
  echo "--- every test program whole, shuffled"
  find "$build/tests" -maxdepth 1 -type f -name 'cardble_tests_*' -perm -u+x -print0 |
    xargs -0 -P "$jobs" -I{} sh -c \
      '"$1" --gtest_shuffle --gtest_brief=1 >"$1.whole.log" 2>&1 ||
       { cat "$1.whole.log"; echo "FAILED run whole: $1" >&2; exit 1; }' sh {}
fi
