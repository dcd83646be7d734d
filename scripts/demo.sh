#!/usr/bin/env bash
# Builds the cardble tool and runs its demo: every reader family of the simulated world performs a
# card swipe and a command/response.
#   JOBS=...  parallel build jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
build="$root/build-demo"
jobs=${JOBS:-$(nproc)}
echo "demo: configuring a Release build in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCARDBLE_BUILD_TESTS=OFF >/dev/null
echo "demo: building the library and the cardble tool ($jobs jobs; a minute or so the first time)" >&2
cmake --build "$build" -j"$jobs" --target cardble_cli >/dev/null
echo "demo: running $build/tool/cardble demo" >&2
exec "$build/tool/cardble" demo "$@"
