#!/usr/bin/env bash
# Runs the Windows builds' programs under Wine, for x86_64 (wine64) and i686 (wine32):
#   build-win64, build-win32          the real Windows platform: the host that loads cardble.dll,
#                                     and the runs over the fake Bluetooth stack (FakeStack.*:
#                                     example scenarios through the cardble tool, the C host;
#                                     sessions recorded by the DLL and replayed by the Linux
#                                     build's simulated tool)
#   build-win64-sim, build-win32-sim  the library's test suites against the simulated platform,
#                                     and the C host that drives a simulated reader through
#                                     MSVC's layout of the object
# One fresh Wine prefix in a temporary folder serves both architectures; it is removed afterwards.
#   CTEST_ARGS=...  extra ctest arguments, e.g. -R AbiHost
#   ARCHS="win64"   only some of the architectures (default: win64 win32)
#   JOBS=...       parallel jobs (default: the number of cores)
#   REPLAY_TOOL=... the replaying tool (default: build-ci/tool/cardble, see windows-build.sh)
#   WINDOWS_BUILT=1 the four builds are already made (CI's windows-build stage): not built again
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export REPLAY_TOOL=${REPLAY_TOOL:-$root/build-ci/tool/cardble}
[[ -x "$REPLAY_TOOL" ]] || {
  echo "missing $REPLAY_TOOL, which replays the sessions recorded under Wine: build the Linux" \
    "tool first (BUILD_DIR=$root/build-ci scripts/test.sh) or name one with REPLAY_TOOL" >&2
  exit 1
}
wineserver=/usr/lib/wine/wineserver64
for loader in /usr/lib/wine/wine64 /usr/lib/wine/wine; do
  [[ -x "$loader" ]] || {
    echo "missing $loader: run scripts/bootstrap.sh --ci" >&2
    exit 1
  }
done

[[ "${WINDOWS_BUILT:-}" == 1 ]] || "$root/scripts/windows-build.sh"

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
timeout 300 /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
# The library looks BluetoothApis.dll up in the system folder only: the fake stack's goes there
# (the 32-bit system folder of a 64-bit prefix is syswow64). Only processes that ask for it with
# WINEDLLOVERRIDES use it instead of Wine's own.
declare -A system_folder=([win64]=system32 [win32]=syswow64)
for arch in ${ARCHS:-win64 win32}; do
  cp "$root/build-$arch/BluetoothApis.dll" "$WINEPREFIX/drive_c/windows/${system_folder[$arch]}/"
done

# A test that fails under Wine runs once more, and fails the stage only if it fails again: on a
# loaded machine the Wine process itself now and then dies of a segmentation fault after the
# program has printed its results (a Unix signal, not a Windows exception, which would end the
# program with its exception code), or ends before the program starts (no output, a hundredth of
# a second). About one run in several thousand; every failed attempt is still printed in full.
retry="--repeat until-pass:2"
for arch in ${ARCHS:-win64 win32}; do
  echo "--- build-$arch under Wine"
  # shellcheck disable=SC2086
  ctest --test-dir "$root/build-$arch" -j"$jobs" --output-on-failure $retry ${CTEST_ARGS:-}
  # The cardble tool's end-to-end tests (Tool*) start the tool from a CMake script, not through
  # the crosscompiling emulator, so they cannot run the Windows build; they run in the Linux
  # builds.
  echo "--- build-$arch-sim under Wine"
  # shellcheck disable=SC2086
  ctest --test-dir "$root/build-$arch-sim" -j"$jobs" --output-on-failure $retry -E '^Tool' \
    ${CTEST_ARGS:-}
done
