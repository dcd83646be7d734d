#!/usr/bin/env python3
"""A recorded session ended by a signal leaves a complete recording (no partial file beside it)
that `cardble run FILE` replays with its expectations met: `cardble open --record` ended by
Ctrl-C, SIGTERM or SIGHUP, and `cardble run --record` ended by Ctrl-C during a long wait."""
import json
import os
import signal
import subprocess
import sys


def interrupted_session(tool, command, recording, sig):
    """Runs the command until the response has been received, then sends the signal."""
    for leftover in (recording, recording + ".partial"):
        if os.path.exists(leftover):
            os.remove(leftover)
    session = subprocess.Popen(command + ["--record", recording], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    for line in session.stdout:
        if "receive     result 0" in line:
            break
    else:
        sys.exit(f"{command[1]}: no response received: {session.stderr.read()}")
    session.send_signal(sig)
    session.communicate(timeout=60)
    return session.returncode


def check_recording(tool, recording, label):
    if not os.path.exists(recording) or os.path.exists(recording + ".partial"):
        sys.exit(f"{label}: the recording is missing, or a partial file was left")
    replay = subprocess.run([tool, "run", recording], capture_output=True, text=True, timeout=120)
    if replay.returncode != 0 or "expectation(s) held" not in replay.stdout:
        sys.exit(f"{label}: the replay failed ({replay.returncode}):\n"
                 f"{replay.stdout[-2000:]}{replay.stderr}")
    text = open(recording).read()
    if '"receive", "result": 0, "length": 12' not in text or '"close": true' not in text:
        sys.exit(f"{label}: the recording does not hold the response and the close")


def long_scenario(world, work):
    """The example with a wait far longer than any test's before its close."""
    scenario = json.load(open(world))
    scenario["host"].insert(len(scenario["host"]) - 1, {"wait_ms": 100000000})
    scenario["expect"] = []
    path = os.path.join(work, "long.json")
    json.dump(scenario, open(path, "w"))
    return path


def main():
    tool, world, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    opened = [tool, "open", "BLE://TorvexB", "--world", world, "--send", "0056", "--receive",
              "--for", "100000"]
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        recording = os.path.join(work, f"open-{sig.name}.json")
        status = interrupted_session(tool, opened, recording, sig)
        if status != 0:
            sys.exit(f"open ended with {status} after {sig.name}")
        check_recording(tool, recording, f"open, {sig.name}")
    recording = os.path.join(work, "run-SIGINT.json")
    status = interrupted_session(tool, [tool, "run", long_scenario(world, work)], recording,
                                 signal.SIGINT)
    if status != 1:
        sys.exit(f"run ended with {status} after Ctrl-C, not 1 (interrupted)")
    check_recording(tool, recording, "run, SIGINT")
    print("PASS: every interrupted session was recorded whole and replays")


main()
