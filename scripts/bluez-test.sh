#!/usr/bin/env bash
# Builds the library for BlueZ (-DCARDBLE_PLATFORM=bluez), with its cardble tool and its tests
# against a fake org.bluez on a private bus, and runs those tests.
#   BUILD_DIR=...   where to build (default build-bluez)
#   CMAKE_ARGS=...  extra configure arguments, e.g. -DCARDBLE_SANITIZE=thread
#   JOBS=N          parallel jobs (default 4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-bluez}"
jobs=${JOBS:-4}
for tool in dbus-daemon dbus-send /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/bootstrap.sh --ci" >&2; exit 1; }
done
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDBLE_PLATFORM=bluez \
  -DCARDBLE_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
