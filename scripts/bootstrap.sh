#!/usr/bin/env bash
# Installs the Debian packages a build needs when they are missing.
#   scripts/bootstrap.sh            what the library, the tool and the tests need
#   scripts/bootstrap.sh --ci       also the Windows cross-compilers, Wine, tshark, clang, benchmark,
#                                   pkg-config, the BlueZ build's sdbus-c++ with its fake-bus test
#                                   tools, what its VM test runs (QEMU, busybox, bluetoothd, btvirt),
#                                   clang-format, Chromium, and what cpack needs for the Debian
#                                   packages
set -euo pipefail

packages=(g++ cmake make libgtest-dev libgmock-dev nlohmann-json3-dev python3)
if [[ "${1:-}" == "--ci" ]]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 tshark clang
             libclang-rt-14-dev libbenchmark-dev googletest pkg-config)
  # MSVC-mode hosts and import libraries: clang-cl, lld-link, llvm-dlltool.
  packages+=(clang-tools-14 lld llvm)
  # The Windows zip and its check (scripts/windows-dist.sh).
  packages+=(zip unzip)
  # The i686 Windows programs run under the 32-bit Wine, a package of Debian's i386 architecture.
  packages+=(wine32:i386)
  # The BlueZ build, its fake org.bluez, and the VM test with a real bluetoothd.
  packages+=(libsdbus-c++-dev libsystemd-dev dbus-daemon dbus-bin python3-dbus python3-gi
             qemu-system-x86 busybox-static kmod bluez bluez-test-tools)
  # The reliability stages: memcheck on the tool's runs.
  packages+=(valgrind)
  # The formatting check, and the picture of a session seen in a real browser.
  packages+=(clang-format-14 chromium)
  # cpack's Debian packages: dpkg-shlibdeps finds the library's dependencies among the ELF files
  # that file(1) picks out.
  packages+=(dpkg-dev file)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "cardble needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *":i386 "* ]] &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
