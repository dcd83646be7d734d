#!/usr/bin/env bash
# Builds the library, the tool and every test, and runs the tests.
#   BUILD_DIR=...   where to build (default build)
#   CMAKE_ARGS=...  extra configure arguments, e.g. -DCARDBLE_SANITIZE=address,undefined
#   CTEST_ARGS=...  extra ctest arguments, e.g. -R Lifecycle
#   JOBS=...        parallel build and test jobs (default: the number of cores)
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
