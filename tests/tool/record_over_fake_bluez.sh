#!/usr/bin/env bash
# A session recorded on the BlueZ platform (the BlueZ build's tool against the fake org.bluez of
# tests/platform/bluez, serving the demo's readers) replays on the simulated platform with its
# expectations met and the events the BlueZ tool printed; also a session whose reader BlueZ drops
# from its objects altogether (removed, as a forgotten reader or a restarted bluetoothd would be)
# instead of keeping it as disconnected. Run behind
# tests/platform/bluez/with-fake-bluez.sh:
#   with-fake-bluez.sh record_over_fake_bluez.sh BLUEZ_TOOL SIM_TOOL WORLD WORK
set -euo pipefail
bluez_tool=$1 sim_tool=$2 world=$3 work=$4
mkdir -p "$work"
recording="$work/bluez-session.json"
rm -f "$recording"
dbus-send --system --print-reply --dest=org.bluez / cardble.test.FakeBluez.Load \
  string:"$(cat "$world")" >/dev/null
for _ in $(seq 50); do
  "$bluez_tool" scan --json | grep -q '"name":"BLE://TorvexCWriteBack"' && break
  sleep 0.1
done
# A command and its response, then a card block the library reads, acknowledges and decodes.
"$bluez_tool" open BLE://TorvexCWriteBack --send 0056 --send 0053 --receive --for 2 --json \
  --record "$recording" >"$work/recorded.out"
grep -q '"event":"data","hex":"0101"' "$work/recorded.out" || { cat "$work/recorded.out"; exit 1; }
[[ -s "$recording" ]] || { echo "no recording written"; exit 1; }
grep -q '"event": "data", "length": 60' "$recording" ||
  { echo "the recording does not expect the 60-byte card message"; cat "$recording"; exit 1; }
python3 "$(dirname "$0")/replay_bluez_session.py" "$sim_tool" "$recording" "$work/recorded.out" \
  redacted

# The TorvexB reader (the demo's second device) removed while open: the presence poll no longer
# finds it in the list, which the recording must hold as the reader's disconnect.
removed="$work/removed.json"
rm -f "$removed"
"$bluez_tool" open BLE://TorvexB --for 30 --json --record "$removed" >"$work/removed.out" &
watcher=$!
for _ in $(seq 100); do grep -q '"event":"opened"' "$work/removed.out" && break; sleep 0.05; done
dbus-send --system --print-reply --dest=org.bluez / cardble.test.FakeBluez.Remove int32:1 >/dev/null
wait "$watcher"
grep -q '"event":"disconnect","name":"BLE://TorvexB","code":1' "$work/removed.out" ||
  { cat "$work/removed.out"; exit 1; }
python3 "$(dirname "$0")/replay_bluez_session.py" "$sim_tool" "$removed" "$work/removed.out" redacted
