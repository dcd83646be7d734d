#!/usr/bin/env bash
# Runs a command with every core kept busy: one busy loop per core (LOAD_LOOPS to choose), started
# before the command and stopped after it, however it ends. The command's exit status is kept.
#   scripts/under-load.sh COMMAND [ARGUMENTS...]
set -euo pipefail
loops="${LOAD_LOOPS:-$(nproc)}"
pids=()
stop_loops() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
for ((i = 0; i < loops; ++i)); do
  (while :; do :; done) &
  pids+=($!)
done
echo "under load: $loops busy loops" >&2
"$@"
