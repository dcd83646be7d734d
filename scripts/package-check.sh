#!/usr/bin/env bash
# Makes the packages from a built tree with cpack (the Debian packages libcardble0, libcardble-dev
# and cardble-tools, and a .tar.gz) and uses them as a user receives them: it installs the .deb
# files, builds the host example with find_package(cardble) and the C host with pkg-config against
# them and runs both over the host example's world, runs the installed tool, then removes them.
#   BUILD_DIR=...  the configured and built tree to package (default build); nothing is rebuilt
#   --system       install with dpkg -i into the machine and remove with dpkg --purge afterwards,
#                  so that dpkg keeps no record of them either (as root, on a machine of its own:
#                  CI). Without it the packages are unpacked with
#                  dpkg -x into a temporary root, which needs no root and leaves the machine alone.
# It also checks each package's files and dependencies, the .tar.gz's contents, and that the
# CMake package answers find_package for the same 0.y only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
system=0
if [[ "${1:-}" == "--system" ]]; then
  system=1
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--system]" >&2
  exit 2
fi
work=$(mktemp -d)
installed=()
remove_installed() {
  if [[ ${#installed[@]} -gt 0 ]]; then dpkg --purge "${installed[@]}" >/dev/null; fi
  rm -rf "$work"
}
trap remove_installed EXIT
world="$root/examples/host/world.json"
fail() {
  echo "$*" >&2
  exit 1
}

echo "--- cpack in $build"
[[ -f "$build/CPackConfig.cmake" ]] || fail "$build is no configured cardble build"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb() { echo "$work/${1}_${version}_${arch}.deb"; }
for package in libcardble0 libcardble-dev cardble-tools; do
  [[ -f "$(deb "$package")" ]] || fail "cpack made no $(basename "$(deb "$package")")"
done

# Which package holds which file: a file in the wrong one breaks a host's build or its users.
holds() {  # package, then one pattern (grep -E) per file it must hold
  local package=$1 listing
  shift
  listing=$(dpkg-deb -c "$(deb "$package")" | awk '{print $6}')
  for pattern in "$@"; do
    grep -qE "^\./usr/$pattern\$" <<<"$listing" || fail "$package lacks usr/$pattern"
  done
}
holds libcardble0 'lib/libcardble\.so\.0' 'lib/cardble/libcardble_sim\.so\.0' \
  'share/doc/cardble/LICENSE' 'share/doc/cardble/CHANGELOG\.md'
holds libcardble-dev 'include/cardble/cardble\.h' 'include/cardble/version\.h' 'lib/libcardble\.so' \
  'lib/cmake/cardble/cardbleConfig\.cmake' 'lib/cmake/cardble/cardbleConfigVersion\.cmake' \
  'lib/pkgconfig/cardble\.pc'
holds cardble-tools 'bin/cardble'
if dpkg-deb -c "$(deb libcardble0)" | grep -E 'include/|\.pc$|cmake/|bin/'; then
  fail "libcardble0 holds files of the other packages"
fi
for package in libcardble-dev cardble-tools; do
  depends=$(dpkg-deb -f "$(deb "$package")" Depends)
  [[ "$depends" == "libcardble0 (= $version)" ]] || fail "$package depends on '$depends'"
done
[[ $(dpkg-deb -f "$(deb libcardble0)" Depends) == *libstdc++6* ]] ||
  fail "libcardble0 does not depend on the C++ runtime"

echo "--- the .tar.gz"
listing=$(tar -tzf "$work/cardble-$version-Linux.tar.gz")
for file in lib/libcardble.so.0 lib/cardble/libcardble_sim.so.0 include/cardble/version.h \
  lib/cmake/cardble/cardbleConfig.cmake bin/cardble share/doc/cardble/LICENSE; do
  grep -qx "cardble-$version-Linux/$file" <<<"$listing" || fail "the .tar.gz lacks $file"
done

if ((system)); then
  echo "--- dpkg -i"
  [[ $(id -u) == 0 ]] || fail "--system installs into the machine and needs root"
  for package in libcardble0 libcardble-dev cardble-tools; do
    if dpkg -s "$package" >/dev/null 2>&1; then fail "$package is installed already"; fi
  done
  installed=(cardble-tools libcardble-dev libcardble0)  # removed on any exit from here on
  dpkg -i "$(deb libcardble0)" "$(deb libcardble-dev)" "$(deb cardble-tools)" >/dev/null
  prefix=/usr
  tool=cardble
  run_c_host() { CARDBLE_WORLD="$world" "$@"; }
else
  echo "--- dpkg -x into a temporary root"
  for package in libcardble0 libcardble-dev cardble-tools; do
    dpkg -x "$(deb "$package")" "$work/root"
  done
  prefix="$work/root/usr"
  tool="$prefix/bin/cardble"
  # The loader does not look in the temporary root by itself.
  run_c_host() { LD_LIBRARY_PATH="$prefix/lib" CARDBLE_WORLD="$world" "$@"; }
fi
# The library folder, from where the development package puts the pkg-config file.
pc=$(dpkg-deb -c "$(deb libcardble-dev)" | awk '$6 ~ /\/pkgconfig\/cardble\.pc$/ {print $6}')
libdir="$prefix/$(dirname "$(dirname "${pc#./usr/}")")"

echo "--- find_package(cardble 0.y) from $prefix: only the same 0.y"
# Below 1.0 a minor version may break the one before: the version file must say no to the others.
minor=${version#*.}
minor=${minor%%.*}
mkdir -p "$work/versions"
cat >"$work/versions/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.21)
project(versions LANGUAGES C)
foreach(want ${WANTED})
  find_package(cardble ${want} CONFIG QUIET)
  message(STATUS "asked ${want}: found ${cardble_FOUND}")
  unset(cardble_FOUND)
endforeach()
CMAKE
accepted=("0.$minor" "$version")
refused=("0.$((minor + 1))" 1.0)
if ((minor > 0)); then refused+=("0.$((minor - 1))"); fi
wanted="${accepted[*]} ${refused[*]}"
answers=$(cmake -S "$work/versions" -B "$work/versions/build" -DCMAKE_PREFIX_PATH="$prefix" \
  "-DWANTED=${wanted// /;}")
for want in "${accepted[@]}"; do
  grep -q "asked $want: found 1" <<<"$answers" || fail "find_package(cardble $want) fails"
done
for want in "${refused[@]}"; do
  grep -q "asked $want: found 0" <<<"$answers" || fail "find_package(cardble $want) succeeds"
done

echo "--- the installed tool"
[[ $("$tool" --version) == "cardble $version" ]] || fail "the tool says $("$tool" --version)"
"$tool" run "$root/examples/decoding-error.json" >/dev/null

echo "--- the host example, with find_package(cardble) from $prefix"
cmake -S "$root/examples/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-Wall -Wextra" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/host" --parallel >/dev/null
CARDBLE_WORLD="$world" "$work/host/cardble_host_example" >"$work/host-output.txt"
diff -u "$root/examples/host/expected-output.txt" "$work/host-output.txt"

echo "--- the C host, with pkg-config from $prefix"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$root/tests/c/CHost.c" -o "$work/c-host" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs cardble)
run_c_host "$work/c-host"

if ((system)); then
  echo "--- dpkg --purge"
  dpkg --purge "${installed[@]}" >/dev/null
  installed=()
  for file in /usr/include/cardble "$libdir/libcardble.so.0" "$libdir/cardble" /usr/bin/cardble; do
    [[ ! -e "$file" ]] || fail "$file is left after dpkg --purge"
  done
  if dpkg -l | grep -E '^.. +(libcardble|cardble-tools)'; then fail "dpkg still lists the above"; fi
fi
echo "--- packages of cardble $version: made, installed, used by both hosts and the tool"
