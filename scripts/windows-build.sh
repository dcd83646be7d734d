#!/usr/bin/env bash
# Cross-builds cardble.dll for Windows with clang and lld over mingw-w64's runtime, each DLL with
# its PDB (cardble.pdb) beside it, and checks its tables:
#   build-win64      x86_64, the real Windows platform
#   build-win32      i686,   the same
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
  # A tree configured with another toolchain, or before the toolchain files last changed, is made
  # afresh: CMake keeps the compiler and flags of its first configuration.
  local toolchain_file="$root/cmake/mingw-w64-$toolchain.cmake" cache="$root/$folder/CMakeCache.txt"
  local stale=0 file
  if [[ -f "$cache" ]]; then
    grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain_file" "$cache" || stale=1
    for file in "$root"/cmake/mingw-w64-*.cmake; do
      if [[ "$file" -nt "$cache" ]]; then stale=1; fi
    done
  fi
  ((stale == 0)) || rm -rf "${root:?}/$folder"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/$folder" --toolchain "$toolchain_file" \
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
# clang, whose debug information Windows debuggers read (a PDB), builds every tree: the simulated
# DLLs ship too, and their test suites then run the very DLL that ships.
build build-win64 clang-x86_64 win32 -DCARDBLE_BUILD_TESTS=OFF -DCARDBLE_BUILD_TOOL=ON \
  -DCARDBLE_REPLAY_TOOL="$replay_tool"
build build-win32 clang-i686 win32 -DCARDBLE_BUILD_TESTS=OFF -DCARDBLE_BUILD_TOOL=ON \
  -DCARDBLE_REPLAY_TOOL="$replay_tool"
build build-win64-sim clang-x86_64 sim
build build-win32-sim clang-i686 sim

check_imports build-win64 x86_64-w64-mingw32-objdump
check_imports build-win32 i686-w64-mingw32-objdump
check_imports build-win64-sim x86_64-w64-mingw32-objdump
check_imports build-win32-sim i686-w64-mingw32-objdump
