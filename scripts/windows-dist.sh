#!/usr/bin/env bash
# Makes the Windows distribution from the builds of scripts/windows-build.sh (build-win32,
# build-win64: the real Windows platform), one zip for hosts of both architectures:
#   build-dist/cardble-<version>-windows.zip
#     LICENSE, README.txt
#     include/cardble/   cardble.h and the version.h the build generated
#     x86/, x64/         cardble.dll, cardble.lib, libcardble.dll.a, cardble.pdb (the DLL's debug
#                        information, which its debug directory names by GUID and age) and
#                        cardble.exe, the cardble tool for the readers Windows knows
#     cmake/             cardbleConfig.cmake and its version file: cardble::cardble for the
#                        architecture a host project builds
#     sim/x86/, sim/x64/ the simulated cardble.dll and its cardble.pdb (build-win32-sim,
#                        build-win64-sim): the same exports and object over the simulated reader
#                        world of CARDBLE_WORLD
#     worlds/            the example worlds and scenarios (examples/*.json)
# and proves it as a user receives it: every PDB is the one its DLL names (a debugger takes no
# other); every DLL's version resource names the version, the product and the licence's
# copyright; unpacked into an empty folder, a C host (compiled and linked by hand)
# and a C++ host (find_package) for x86 and x64 build from that folder alone and run under Wine,
# and the C host, beside the simulated DLL, lists the readers of worlds/demo.json and reads a card
# from one of them, recording the session (CARDBLE_RECORD). Any missing file fails the script.
#   DIST_DIR=...  where to make it (default: build-dist)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cache="$root/build-win64/CMakeCache.txt"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache" 2>/dev/null || true)
[[ -n "$version" ]] || {
  echo "no build-win64: run scripts/windows-build.sh first" >&2
  exit 1
}
dist="${DIST_DIR:-$root/build-dist}"
name="cardble-$version-windows"
out="$dist/$name"
zip="$dist/$name.zip"
rm -rf "$out" "$zip"
mkdir -p "$out/include/cardble" "$out/cmake"

copy() {  # source destination-folder
  [[ -f "$1" ]] || {
    echo "windows-dist: missing $1: run scripts/windows-build.sh (with llvm-dlltool installed)" >&2
    exit 1
  }
  cp "$1" "$2/"
}
# A debugger takes a PDB only when its GUID and age are the ones the DLL's debug directory records.
check_pdb() {  # folder
  local dll pdb
  # The directory prints the GUID as bytes (the first three fields little-endian), the PDB as
  # text: both become the same 32 hex digits, then the age.
  dll=$(llvm-readobj --coff-debug-directory "$1/cardble.dll" | awk '
    /PDBGUID:/ { gsub(/[(),]/, ""); g = $2 $3 $4 $5 $6 $7 $8 $9 $10 $11 $12 $13 $14 $15 $16 $17
      g = substr(g,7,2) substr(g,5,2) substr(g,3,2) substr(g,1,2) substr(g,11,2) substr(g,9,2) \
          substr(g,15,2) substr(g,13,2) substr(g,17) }
    /PDBAge:/ { print toupper(g) " " $2 }')
  pdb=$(llvm-pdbutil dump --summary "$1/cardble.pdb" | awk '
    /GUID:/ { g = $2; gsub(/[{}-]/, "", g) } /Age:/ { a = $2 } END { print toupper(g) " " a }')
  if [[ -z "$dll" || "$dll" != "$pdb" ]]; then
    echo "windows-dist: $1/cardble.pdb ($pdb) is not the PDB cardble.dll names ($dll)" >&2
    exit 1
  fi
  echo "$1/cardble.pdb: GUID and age $pdb, as the DLL names"
}
# What the version resource must say: the product, its version and the copyright line of LICENSE
# (whose holder is also the company), as windres reads them back from the DLL.
check_version_resource() {  # dll windres
  local resource copyright holder field
  resource=$("$2" -i "$1" -O rc)
  copyright=$(grep -m1 '^Copyright ' "$root/LICENSE")
  holder=$(sed -E 's/^Copyright \([cC]\) [0-9-]+ //' <<<"$copyright")
  for field in "ProductName\", \"cardble" "ProductVersion\", \"$version" \
    "FileVersion\", \"$version" "CompanyName\", \"$holder" "LegalCopyright\", \"$copyright"; do
    grep -qF "VALUE \"$field\"" <<<"$resource" || {
      echo "windows-dist: the version resource of $1 lacks $field\"" >&2
      exit 1
    }
  done
  echo "$1: version resource $version, $copyright"
}
copy "$root/LICENSE" "$out"
copy "$root/include/cardble/cardble.h" "$out/include/cardble"
copy "$root/build-win64/include/cardble/version.h" "$out/include/cardble"
copy "$root/cmake/windows-dist/cardbleConfig.cmake" "$out/cmake"
sed "s/@VERSION@/$version/" "$root/cmake/windows-dist/cardbleConfigVersion.cmake.in" \
  >"$out/cmake/cardbleConfigVersion.cmake"
sed "s/@VERSION@/$version/" "$root/cmake/windows-hosts-README.txt" >"$out/README.txt"
declare -A folder=([x86]=build-win32 [x64]=build-win64) triplet=([x86]=i686 [x64]=x86_64)
for arch in x86 x64; do
  mkdir -p "$out/$arch" "$out/sim/$arch"
  for file in cardble.dll cardble.lib libcardble.dll.a cardble.pdb; do
    copy "$root/${folder[$arch]}/$file" "$out/$arch"
  done
  # The tool of the real platform alone (the build's own cardble.exe carries the fake stack's world).
  copy "$root/${folder[$arch]}/platform-tool/cardble.exe" "$out/$arch"
  # The simulated DLL links against the same import library: only the DLL (and its PDB) differs.
  for file in cardble.dll cardble.pdb; do
    copy "$root/${folder[$arch]}-sim/$file" "$out/sim/$arch"
  done
  for dlls in "$out/$arch" "$out/sim/$arch"; do
    check_pdb "$dlls"
    check_version_resource "$dlls/cardble.dll" "${triplet[$arch]}-w64-mingw32-windres"
  done
done
mkdir -p "$out/worlds"
for world in "$root"/examples/*.json; do copy "$world" "$out/worlds"; done
# Both architectures' version headers come from the same project version.
cmp -s "$out/include/cardble/version.h" "$root/build-win32/include/cardble/version.h" || {
  echo "windows-dist: build-win32 and build-win64 were configured with different versions" >&2
  exit 1
}
(cd "$dist" && zip -qr "$name.zip" "$name")

# --- the zip as a user receives it
work=$(mktemp -d "${TMPDIR:-/tmp}/cardble-dist.XXXXXX")
export WINEPREFIX="$work/wine" WINESERVER=/usr/lib/wine/wineserver64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
unpacked="$work/unpacked/$name"
timeout 300 /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1

declare -A loader=([x86]=/usr/lib/wine/wine [x64]=/usr/lib/wine/wine64)
for arch in x86 x64; do
  hosts="$work/$arch"
  mkdir -p "$hosts"
  # The C host: the include folder and the import library, nothing of the source tree.
  "${triplet[$arch]}-w64-mingw32-gcc-posix" -std=c11 -Wall -Wextra -Werror \
    -I"$unpacked/include" "$root/tests/windows-dist/host.c" -L"$unpacked/$arch" -lcardble \
    -o "$hosts/host-c.exe"
  # The C++ host: a CMake project that finds the package in the zip's cmake/ folder.
  cmake -S "$root/tests/windows-dist" -B "$hosts/cpp" \
    --toolchain "$root/cmake/mingw-w64-${triplet[$arch]}.cmake" -DCMAKE_BUILD_TYPE=Release \
    -Dcardble_DIR="$unpacked/cmake" -DCARDBLE_ZIP_VERSION="$version" >/dev/null
  cmake --build "$hosts/cpp" >/dev/null
  cp "$hosts/cpp/cardble_zip_host.exe" "$hosts/host-cpp.exe"
  cp "$unpacked/$arch/cardble.dll" "$hosts/"
  for host in host-c host-cpp; do
    echo "--- $arch $host"
    timeout 120 "${loader[$arch]}" "$hosts/$host.exe" "$version"
  done
  # The C host again, with the simulated DLL beside it in place of the real one, recording the
  # session as a Windows host would.
  mkdir -p "$hosts/sim"
  cp "$hosts/host-c.exe" "$unpacked/sim/$arch/cardble.dll" "$hosts/sim/"
  echo "--- $arch host-c over the simulated DLL and worlds/demo.json"
  CARDBLE_WORLD="Z:${unpacked//\//\\}\\worlds\\demo.json" \
    CARDBLE_RECORD="Z:${hosts//\//\\}\\sim\\session.json" \
    timeout 120 "${loader[$arch]}" "$hosts/sim/host-c.exe" "$version" BLE://TorvexC 0053
  grep -q '"event": "data", "length": 60' "$hosts/sim/session.json" || {
    echo "windows-dist: the simulated DLL recorded no card's data into CARDBLE_RECORD's file" >&2
    exit 1
  }
done
echo "$zip"
