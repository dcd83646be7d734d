#!/usr/bin/env bash
# Installs a build into a fresh prefix and builds hosts from there the way other projects do, each
# run against the host example's world:
#   examples/host   with find_package(cardble); its output must be examples/host/expected-output.txt
#   tests/c/CHost.c with pkg-config, found at run time through LD_LIBRARY_PATH
# It also checks that the installed files name no folder of the build tree, and that a project
# taking cardble in with add_subdirectory gets the library and cardble::cardble but no tests, and
# installs none of cardble's files.
#   BUILD_DIR=...  the configured build to install (default build); built first
#   JOBS=...       parallel build jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
world="$root/examples/host/world.json"

echo "--- installing $build into a fresh prefix"
cmake --build "$build" -j"$jobs" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name cardble.pc -printf '%h\n')")

runpath=$(readelf -d "$libdir/libcardble.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if [[ "$runpath" != '$ORIGIN/cardble' ]]; then
  echo "installed libcardble.so has run path '$runpath', want \$ORIGIN/cardble" >&2
  exit 1
fi
if grep -rl "$build" "$libdir/cmake" "$libdir/pkgconfig" "$prefix/include"; then
  echo "installed files above name the build tree" >&2
  exit 1
fi
version=$("$prefix/bin/cardble" --version)
grep -q "CARDBLE_VERSION_STRING \"${version#cardble }\"" "$prefix/include/cardble/version.h" || {
  echo "cardble --version says '$version', the header does not" >&2
  exit 1
}

echo "--- the host example, with find_package(cardble)"
cmake -S "$root/examples/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/host" -j"$jobs" >/dev/null
CARDBLE_WORLD="$world" "$work/host/cardble_host_example" >"$work/host-output.txt"
diff -u "$root/examples/host/expected-output.txt" "$work/host-output.txt"

echo "--- cardble inside another project (add_subdirectory): the library, no tests, no install"
mkdir -p "$work/embedding"
cat >"$work/embedding/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.21)
project(embedding LANGUAGES C CXX)
add_subdirectory("$root" cardble)
add_subdirectory("$root/examples/host" host)
CMAKE
cmake -S "$work/embedding" -B "$work/embedding/build" >/dev/null
targets=$(cmake --build "$work/embedding/build" --target help)
if grep -q "cardble_tests\|cardble_cli" <<<"$targets" || ! grep -q cardble_host_example <<<"$targets"; then
  echo "embedded, cardble builds more than its library, or the host has no cardble::cardble" >&2
  exit 1
fi
cmake --install "$work/embedding/build" --prefix "$work/embedded-prefix" >/dev/null
if [[ -n $(find "$work/embedded-prefix" -type f 2>/dev/null) ]]; then
  echo "embedded, cardble installs its files unasked (CARDBLE_INSTALL is off there)" >&2
  exit 1
fi

echo "--- the C host, with pkg-config"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$root/tests/c/CHost.c" -o "$work/c-host" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs cardble)
LD_LIBRARY_PATH="$libdir" CARDBLE_WORLD="$world" "$work/c-host"
echo "--- installed package: $version, both hosts ran"
