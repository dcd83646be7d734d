#!/usr/bin/env bash
# Lays out the Windows distribution from the builds of scripts/windows-build.sh (build-win32,
# build-win64: the real Windows platform):
#   build-dist/cardble-<version>-windows/{README.txt, include/, x86/, x64/}
# with the host headers, each architecture's DLL, import libraries and debug file, and the README
# for Windows hosts. Fails when a file is missing.
#   DIST_DIR=...  where to lay it out (default: build-dist)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cache="$root/build-win64/CMakeCache.txt"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache" 2>/dev/null || true)
[[ -n "$version" ]] || {
  echo "no build-win64: run scripts/windows-build.sh first" >&2
  exit 1
}
out="${DIST_DIR:-$root/build-dist}/cardble-$version-windows"
rm -rf "$out"
mkdir -p "$out/include"
cp -r "$root/include/cardble" "$out/include/"
sed "s/@VERSION@/$version/" "$root/cmake/windows-hosts-README.txt" >"$out/README.txt"

declare -A folder=([x86]=build-win32 [x64]=build-win64)
for arch in x86 x64; do
  mkdir -p "$out/$arch"
  for file in cardble.dll cardble.lib libcardble.dll.a cardble.dll.debug; do
    source="$root/${folder[$arch]}/$file"
    [[ -f "$source" ]] || {
      echo "missing $source: run scripts/windows-build.sh (with llvm-dlltool installed)" >&2
      exit 1
    }
    cp "$source" "$out/$arch/"
  done
done
echo "$out"
