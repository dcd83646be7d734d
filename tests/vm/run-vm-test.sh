#!/usr/bin/env bash
# End to end on a real Linux Bluetooth stack: a QEMU VM (software emulation) boots Debian's own
# kernel with a busybox initramfs, shares this machine's /usr and the source tree over virtio-9p,
# and runs tests/vm/guest-test.sh there: virtual controllers (btvirt), a real bluetoothd, simulated
# readers as GATT peripherals, and the BlueZ build's cardble tool. Bounded by VM_TIMEOUT seconds.
# The tool records its sessions there (build-vm/recordings); once the VM is off, each recording
# replays on the simulated platform with the events the tool printed in the VM.
#   BUILD_DIR=...   the BlueZ build to test (default build-bluez; scripts/bluez-test.sh makes it)
#   SIM_TOOL=...    the simulated build's tool for the replays (default build-ci/tool/cardble)
#   VM_DEBUG=1      bluetoothd with debug output; a failed run leaves the logs in build-vm/logs
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bluez}
vm=$root/build-vm
timeout_s=${VM_TIMEOUT:-300}
sim_tool=${SIM_TOOL:-$root/build-ci/tool/cardble}
[[ -x "$build/tool/cardble" ]] || { echo "no BlueZ build in $build" >&2; exit 1; }
[[ -x "$sim_tool" ]] || { echo "no simulated build's tool at $sim_tool" >&2; exit 1; }
mkdir -p "$vm"

# Debian's kernel, unpacked, not installed.
if [[ ! -d "$vm/kernel/boot" ]]; then
  # The kernel Debian's linux-image-amd64 stands for (linux-image-6.1.0-N-amd64 on Debian 12).
  image=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [[ -n "$image" ]] || { echo "no linux-image package known to apt" >&2; exit 1; }
  (cd "$vm" && apt-get download -q "$image" >/dev/null 2>&1)
  dpkg-deb -x "$vm/$image"_*.deb "$vm/kernel"
fi
release=$(ls "$vm/kernel/lib/modules" | sort | tail -1)
depmod -b "$vm/kernel" "$release"

# The initramfs: busybox, the modules for virtio-9p and Bluetooth in load order (btvirt's
# controllers encrypt through AF_ALG with ecb(aes) and cmac(aes)), the loader cache. Pairing needs
# the ECDH context of ecdh_generic, which bluetooth loads: its self-test at loading makes a key
# from the default random number generator, so drbg (with ctr and sha512 for its own self-tests,
# seeded by jitterentropy_rng) comes first. Without it that test fails, ecdh-nist-p256 is not
# offered, and every adapter says "Unable to create ECDH crypto context".
initramfs=$vm/initramfs
rm -rf "$initramfs"
mkdir -p "$initramfs"/{busybox,modules,etc,proc,sys,dev,run,tmp,var,usr}
cp /bin/busybox "$initramfs/busybox/busybox"
for applet in $("$initramfs/busybox/busybox" --list); do
  [[ "$applet" == busybox ]] || ln -sf busybox "$initramfs/busybox/$applet"
done
for link in bin lib lib64 sbin; do ln -s "usr/$link" "$initramfs/$link"; done
cp /etc/ld.so.cache "$initramfs/etc/"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$initramfs/etc/passwd"
printf 'root:x:0:\n' >"$initramfs/etc/group"
: >"$initramfs/modules/order"
for module in jitterentropy_rng ctr sha512_generic drbg virtio_pci 9pnet_virtio 9p hci_vhci \
  algif_hash algif_skcipher ecb cmac; do
  modprobe -d "$vm/kernel" -S "$release" --show-depends "$module" | awk '{print $2}'
done | awk '!seen[$0]++' | while read -r path; do
  cp "$path" "$initramfs/modules/"
  basename "$path" >>"$initramfs/modules/order"
done
cp "$root/tests/vm/init" "$initramfs/init"
chmod +x "$initramfs/init"
(cd "$initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$vm/initramfs.gz"

rm -f "$vm/guest-status"
rm -rf "$vm/recordings" && mkdir -p "$vm/recordings"
# KVM is not used: a KVM guest hangs on some hosts, and software emulation is fast enough.
timeout "$timeout_s" qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nographic -no-reboot \
  -kernel "$vm/kernel/boot/vmlinuz-$release" -initrd "$vm/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet cardble_root=$root cardble_build=$build cardble_debug=${VM_DEBUG:-}" \
  -nic none -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
  -virtfs local,path="$root",mount_tag=work,security_model=none </dev/null ||
  echo "the VM ended with $? (124: out of time)" >&2
status=$(cat "$vm/guest-status" 2>/dev/null || echo "none")
echo "guest test status: $status"
[[ "$status" == "0" ]]

echo "--- the VM's sessions replayed on the simulated platform"
# The Ostrand reader refused the command's first write over the air: the recording holds that
# answer (the calls after the last refusal answer normally), which its replay must meet.
grep -q '"operation": "write", "characteristic": "0508e6f8-ad82-898f-f843-e3410cb60200", "answers": \["0x8065000F"\]' \
  "$vm/recordings/ostrand.json" || { echo "the Ostrand recording lost the refused write" >&2; exit 1; }
# The swipe kept its card data, so its bytes are compared; the others are redacted. The replays
# run at the recorded pace, side by side.
replays=()
for session in swipe:kept gone:redacted ostrand:redacted; do
  python3 "$root/tests/tool/replay_bluez_session.py" "$sim_tool" "$vm/recordings/${session%:*}.json" \
    "$vm/recordings/${session%:*}.out" "${session#*:}" &
  replays+=($!)
done
replayed=0
for replay in "${replays[@]}"; do wait "$replay" || replayed=1; done
exit "$replayed"
