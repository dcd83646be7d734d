#!/usr/bin/env bash
# Cross-builds cardble.dll for Windows with mingw-w64 and checks its tables:
#   build-win64      x86_64, the real Windows platform (clang and lld: the DLL's PDB beside it)
#   build-win32      i686,   the real Windows platform (gcc: the DLL's DWARF in cardble.dll.debug)
#   build-win64-sim  x86_64, the simulated platform with the library's test suites (for Wine)
#   build-win32-sim  i686,   the same
# Each DLL must export EnumDevices, OpenConnection and SetGlobalFlag under their plain names and
# nothing else (checked when it is linked), and may import only DLLs that every Windows has.
#   CMAKE_ARGS=...  extra configure arguments for all the builds
#   REPLAY_TOOL=... the Linux build's simulated cardble tool, which replays the sessions recorded
#                   under Wine (default: build-ci/tool/cardble, the Release build of CI)
#   JOBS=...       parallel jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

for compiler in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix clang++ ld.lld; do
  command -v "$compiler" >/dev/null || {
    echo "missing $compiler: run scripts/bootstrap.sh --ci" >&2
    exit 1
  }
done

build() {  # folder toolchain platform [configure arguments...]
  local folder=$1 toolchain=$2 platform=$3
  shift 3
  echo "--- $folder ($platform platform, $toolchain)"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/$folder" --toolchain "$root/cmake/mingw-w64-$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDBLE_PLATFORM="$platform" -DCARDBLE_WERROR=ON \
    "$@" ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$root/$folder" -j"$jobs"
}

# The DLLs a Windows installation always has (lower case); anything else would have to ship with
# the library.
system_dlls='^(kernel32|user32|advapi32|msvcrt|setupapi|shlwapi|ntdll|ws2_32|ole32|api-ms-win-.*)\.dll$'

# The export tables are checked by the builds themselves (cmake/CheckExports.cmake).
check_imports() {  # folder objdump
  local dll="$root/$1/cardble.dll" objdump=$2 imports
  imports=$("$objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
  local foreign
  foreign=$(grep -Ev "$system_dlls" <<<"$imports" || true)
  if [[ -n "$foreign" ]]; then
    echo "$dll: imports DLLs a Windows machine lacks: $foreign" >&2
    exit 1
  fi
  echo "$dll: imports $(tr '\n' ' ' <<<"$imports")"
}

# The real platform needs no test suites (they run against the simulated world); its tool runs over
# the fake Bluetooth stack (tests/win32/fakestack).
replay_tool=${REPLAY_TOOL:-$root/build-ci/tool/cardble}
# The x64 DLL is clang's, whose debug information Windows debuggers read (a PDB). The i686 one
# stays gcc's: clang's i686 build of the tool aborts in its first `run` under Wine, which the DLL's
# hosts do not.
build build-win64 clang-x86_64 win32 -DCARDBLE_BUILD_TESTS=OFF -DCARDBLE_BUILD_TOOL=ON \
  -DCARDBLE_REPLAY_TOOL="$replay_tool"
build build-win32 i686 win32 -DCARDBLE_BUILD_TESTS=OFF -DCARDBLE_BUILD_TOOL=ON \
  -DCARDBLE_REPLAY_TOOL="$replay_tool"
build build-win64-sim x86_64 sim
build build-win32-sim i686 sim

check_imports build-win64 x86_64-w64-mingw32-objdump
check_imports build-win32 i686-w64-mingw32-objdump
check_imports build-win64-sim x86_64-w64-mingw32-objdump
check_imports build-win32-sim i686-w64-mingw32-objdump
