#!/usr/bin/env bash
# Runs a command against a private bus on which fake_bluez.py serves org.bluez: the command sees
# the bus as its system bus (DBUS_SYSTEM_BUS_ADDRESS). The bus and the fake end with the command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
bus_pid=""
fake_pid=""
cleanup() {
  [[ -n "$fake_pid" ]] && kill "$fake_pid" 2>/dev/null
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

started=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
address=$(sed -n 1p <<<"$started")
bus_pid=$(sed -n 2p <<<"$started")
# Debian's interpreter, which has python3-dbus and python3-gi.
/usr/bin/python3 "$here/fake_bluez.py" "$address" >"$work/fake.out" 2>"$work/fake.err" &
fake_pid=$!
for _ in $(seq 100); do
  grep -q ready "$work/fake.out" 2>/dev/null && break
  kill -0 "$fake_pid" 2>/dev/null || { cat "$work/fake.err" >&2; exit 1; }
  sleep 0.05
done
grep -q ready "$work/fake.out" || { echo "fake org.bluez did not start" >&2; exit 1; }

status=0
DBUS_SYSTEM_BUS_ADDRESS="$address" "$@" || status=$?
if [[ $status -ne 0 && -s "$work/fake.err" ]]; then
  echo "--- fake org.bluez:" >&2
  cat "$work/fake.err" >&2
fi
exit "$status"
