#!/usr/bin/env bash
# Runs inside the test VM (see run-vm-test.sh): simulated readers as GATT peripherals on virtual
# controllers hci1 and hci2, a real bluetoothd, and the BlueZ build's cardble tool on hci0.
# Shows, each with a single scan and a single open: scan finds a reader by name; a
# TorvexCWriteBack swipe with the global flag set (status notification, block read,
# acknowledgement, decoded delivery, no pack taken for a block); a disconnect when the reader's
# controller powers off; pairing (Just Works, with this script's agent) with an Ostrand reader
# whose command characteristic needs encryption, then its response to a command whose first write
# the reader refuses (NotPermitted, which the library writes again asking for encryption); the
# same reader opened, answering and closed twice in one process. The readers take turns:
# btvirt's controllers keep one link at a time apart.
# Each session is recorded (the swipe with its card data) into build-vm/recordings beside the
# events the tool printed (--json), for the host to replay once the VM is off.
set -euo pipefail
root=$1
build=$(sed -n 's/.*cardble_build=\([^ ]*\).*/\1/p' /proc/cmdline)
tool=$build/tool/cardble
here=$root/tests/vm
control="python3 $here/bluez_control.py"
logs=/tmp/logs
recordings=$root/build-vm/recordings
mkdir -p "$logs" /run/dbus /var/lib/bluetooth
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
cd /tmp  # the library's frame log, if any, stays out of the tree

fail() {
  echo "FAIL: $*"
  for log in "$logs"/*; do echo "--- $log"; tail -n 30 "$log"; done
  # Kept for a look afterwards.
  rm -rf "$root/build-vm/logs" && cp -r "$logs" "$root/build-vm/logs"
  exit 1
}
step() { echo "--- $* ($(cut -d' ' -f1 /proc/uptime) s)"; }
reader() {  # adapter world-file name service
  python3 "$here/reader_peripheral.py" "$1" "$2" "$3" >"$logs/$3" 2>&1 &
  $control discover /org/bluez/hci0 "$4" "$3" || fail "discovering $3"
}
# Now and then, on a slow emulated machine, bluetoothd's Connect to btvirt's peripheral goes
# unanswered until the platform's 30 s call limit, and the open fails as it should for a reader that
# does not connect. Such an open is tried once more; everything after the open is checked as ever.
open_reader() {  # tool open arguments...
  local out attempt
  for attempt in 1 2; do
    if out=$("$tool" open "$@"); then
      echo "$out"
      return 0
    fi
    if ((attempt == 2)) || ! grep -q '^{"event":"opened",.*"ok":false' <<<"$out"; then
      echo "$out"
      return 1
    fi
    echo "--- the link to $1 did not come up; once more" >&2
  done
}
scan_finds() {  # connection name, friendly name
  local scan
  scan=$("$tool" scan --json) || fail "scan: $scan"
  echo "$scan"
  grep -qF "{\"event\":\"found\",\"name\":\"$1\",\"prefix\":\"${1%%//*}//\",\"friendly_name\":\"$2\"," <<<"$scan" ||
    fail "scan did not find $1"
}

step "bus, controllers, bluetoothd"
dbus-daemon --config-file="$here/system-bus.conf" --fork
btvirt -L -l3 >"$logs/btvirt" 2>&1 &
for _ in $(seq 100); do [[ -e /sys/class/bluetooth/hci2 ]] && break; sleep 0.1; done
/usr/libexec/bluetooth/bluetoothd -n ${CARDBLE_BLUETOOTHD_DEBUG:+-d} -f "$here/main.conf" >"$logs/bluetoothd" 2>&1 &
$control adapters 3 || fail "adapters"
$control agent >"$logs/agent" 2>&1 &
for _ in $(seq 100); do grep -q "agent registered" "$logs/agent" && break; sleep 0.1; done
grep -q "agent registered" "$logs/agent" || fail "no pairing agent"

step "a TorvexCWriteBack reader"
reader /org/bluez/hci1 "$root/examples/torvex-c-writeback-block.json" Swipe 0508e6f8-ad82-898f-f843-e3410cb60102
scan_finds BLE://Swipe Swipe
card=$(python3 -c '
import json, sys
steps = json.load(open(sys.argv[1]))["host"]
print([s["wait_for"]["hex"] for s in steps if s.get("wait_for", {}).get("event") == "data"][-1])
' "$root/examples/torvex-c-writeback-block.json")
swiped=$(open_reader BLE://Swipe --flag 1 --send 0056 --receive --for 3 --json --keep-card-data \
  --record "$recordings/swipe.json") || fail "open: $swiped"
echo "$swiped" | tee "$recordings/swipe.out"
grep -qF "{\"event\":\"data\",\"hex\":\"$card\"," <<<"$swiped" || fail "no decoded card"
# With the flag set the block characteristic carries packs too: a block read taken for a pack
# would time out waiting for its swipe's end.
grep -q "time out" <<<"$swiped" && fail "a block taken for a pack"

step "the reader going away"
for attempt in 1 2; do
  "$tool" open BLE://Swipe --for 30 --json --record "$recordings/gone.json" >"$logs/gone" 2>&1 &
  watcher=$!
  # The open's Connect may take up to the platform's 30 s call limit.
  for _ in $(seq 400); do grep -q '^{"event":"opened"' "$logs/gone" && break; sleep 0.1; done
  grep -q '^{"event":"opened",.*"ok":true' "$logs/gone" && break
  wait "$watcher" || true
  echo "--- the link to BLE://Swipe did not come up; once more (attempt $attempt)"
done
$control power /org/bluez/hci1 off
wait "$watcher" || true
tee "$recordings/gone.out" <"$logs/gone"
grep -q '^{"event":"disconnect","name":"BLE://Swipe","code":1,' "$logs/gone" || fail "no disconnect"
$control forget /org/bluez/hci0

step "an Ostrand reader that needs encryption"
# Its command characteristic takes writes over an encrypted link only; it refuses the first write
# once more (NotPermitted); it answers the version request as often as this script asks.
python3 -c '
import json, sys
world = json.load(open(sys.argv[1]))
device = world["devices"][0]
command = "0508e6f8-ad82-898f-f843-e3410cb60200"
device["faults"] = [{"operation": "write", "answers": ["0x8065000F", "0"],
                     "characteristic": command}]
for characteristic in device["services"][0]["characteristics"]:
    if characteristic["uuid"] == command:
        characteristic["properties"] = ["read", "encrypt-write"]
device["reads"][command] *= 3
json.dump(world, open(sys.argv[2], "w"))
' "$root/examples/ostrand.json" /tmp/ostrand-refusing.json
reader /org/bluez/hci2 /tmp/ostrand-refusing.json Emv 0508e6f8-ad82-898f-f843-e3410cb60103
$control pair /org/bluez/hci0 Emv || fail "pairing with Emv"
scan_finds BLEEMV://Emv Emv
answered=$(open_reader BLEEMV://Emv --send 0056 --receive --for 3 --json \
  --record "$recordings/ostrand.json") || fail "open: $answered"
echo "$answered" | tee "$recordings/ostrand.out"
grep -q '^{"event":"receive","result":0,"length":12,"hex":"4f737472616e642076312e30",' <<<"$answered" ||
  fail "no Ostrand response"

step "the same reader reopened in one process"
reopened=$("$build/tests/vm/cardble_vm_reopening_host" BLEEMV://Emv) || fail "reopening: $reopened"
echo "$reopened"
[[ $(grep -c '^receive 0 4f737472616e642076312e30$' <<<"$reopened") == 2 ]] ||
  fail "not answered at each open"
step "PASS"
