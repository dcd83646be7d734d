#!/usr/bin/env bash
# Builds the cardble tool and runs its demo: every reader family of the simulated world performs a
# card swipe and a command/response.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
build="$root/build-demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCARDBLE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target cardble_cli >/dev/null
exec "$build/tool/cardble" demo "$@"
