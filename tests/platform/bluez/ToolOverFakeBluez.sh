#!/usr/bin/env bash
# The BlueZ build's cardble tool against the fake org.bluez serving the demo's readers: scan lists
# them, open answers the version request of a TorvexB reader, with the events the simulated
# build's tool prints; what needs the simulated world is refused; a scan without bluetoothd says
# so. Run behind with-fake-bluez.sh.
set -euo pipefail
tool=$1 world=$2
dbus-send --system --print-reply --dest=org.bluez / cardble.test.FakeBluez.Load \
  string:"$(cat "$world")" >/dev/null

for _ in $(seq 50); do
  scan=$("$tool" scan)
  grep -q '^found  *BLE://TorvexB  friendly name "TorvexB", prefix BLE://' <<<"$scan" && break
  sleep 0.1
done
for name in BLE://RFDuino BLE://TorvexB BLEEMV://Ostrand BLEEMVT://Brevan; do
  grep -q "^found  *$name " <<<"$scan" || { echo "scan did not list $name:"; echo "$scan"; exit 1; }
done

open=$("$tool" open BLE://TorvexB --send 0056 --receive --for 2 --json)
# "TorvexB v1.0", answered to the version request after its status event.
grep -q '^{"event":"receive","result":0,"length":12,"hex":"546f72766578422076312e30",' \
  <<<"$open" || { echo "$open"; exit 1; }
grep -q '^{"event":"closed","name":"BLE://TorvexB",' <<<"$open"
absent=$("$tool" open BLE://Absent --for 0 2>&1) && { echo "opened an absent reader"; exit 1; }
grep -q '^\[ *[0-9]* ms\] opened  *BLE://Absent  FAILED' <<<"$absent" || { echo "$absent"; exit 1; }

# Worlds, captures, run, demo and show are the simulated build's: said so, with status 2.
for command in "run $world" demo "show $world" "scan --world $world" "open BLE://TorvexB --capture x.btsnoop"; do
  # shellcheck disable=SC2086
  refused=$("$tool" $command 2>&1) && { echo "$command was not refused"; exit 1; } || status=$?
  [[ $status == 2 ]] && grep -q 'needs the simulated build' <<<"$refused" ||
    { echo "$command: status $status: $refused"; exit 1; }
done

# What users meet first is said on stderr: here, bluetoothd not running.
dbus-send --system --print-reply --dest=cardble.test.FakeBluez / cardble.test.FakeBluez.Load \
  string:'{"bluetoothd": false}' >/dev/null
said=$("$tool" scan 2>&1 >/dev/null)
grep -q 'error: EnumDevices: the platform gave no device list, last error 1062: bluetoothd is not running' \
  <<<"$said" || { echo "$said"; exit 1; }
