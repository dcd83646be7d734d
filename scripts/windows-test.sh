#!/usr/bin/env bash
# Runs the Windows builds' programs under Wine (x86_64; the i686 DLL's tables are checked by
# windows-build.sh, its programs would need Debian's wine32:i386):
#   build-win64      the host that loads cardble.dll with the real Windows platform
#   build-win64-sim  the library's test suites against the simulated platform, and the C host
#                    that drives a simulated reader through MSVC's layout of the object
# Each run gets a fresh Wine prefix in a temporary folder, removed afterwards.
#   CTEST_ARGS=...  extra ctest arguments, e.g. -R AbiHost
#   JOBS=...       parallel jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" ]] || {
  echo "missing $wine: run scripts/bootstrap.sh --ci" >&2
  exit 1
}

"$root/scripts/windows-build.sh"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/cardble-wine.XXXXXX")
export WINEPREFIX WINESERVER="$wineserver" WINEDEBUG=-all
# No Mono or Gecko installers while the prefix is made: they would wait for a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT

# Started on its own, detached from this script's output: a wineserver that the first test starts
# would hold ctest's output pipe open, and every test would wait for it to time out.
setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
timeout 300 "$wine" wineboot -i </dev/null >/dev/null 2>&1

echo "--- build-win64 under Wine"
# shellcheck disable=SC2086
ctest --test-dir "$root/build-win64" -j"$jobs" --output-on-failure ${CTEST_ARGS:-}
# The cardble tool's end-to-end tests (Tool*) start the tool from a CMake script, not through the
# crosscompiling emulator, so they cannot run the Windows build; they run in the Linux builds.
echo "--- build-win64-sim under Wine"
# shellcheck disable=SC2086
ctest --test-dir "$root/build-win64-sim" -j"$jobs" --output-on-failure -E '^Tool' ${CTEST_ARGS:-}
