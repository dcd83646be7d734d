#!/bin/sh
# Runs one Windows program of a cross-build under Wine (the toolchains' crosscompiling emulator):
#   wine-run.sh LOADER PROGRAM [ARGUMENTS...]
# The Wine prefix is the caller's (scripts/windows-test.sh makes a fresh one); Wine's own
# diagnostics stay off unless WINEDEBUG asks for them.
loader=$1
shift
if [ ! -x "$loader" ]; then
  echo "wine-run.sh: no Wine loader at $loader" >&2
  exit 127
fi
export WINEDEBUG="${WINEDEBUG:--all}"
exec "$loader" "$@"
