#!/usr/bin/env python3
"""A recorded session ended by a signal leaves a complete recording (no partial file nor journal
beside it) that `cardble run FILE` replays with its expectations met: `cardble open --record`
ended by Ctrl-C, SIGTERM or SIGHUP, and `cardble run --record` ended by Ctrl-C during a long wait.
Killed outright (SIGKILL) instead, `cardble open --record` leaves the session's journal, private,
which `cardble recording` turns into a recording that replays the same way."""
import json
import os
import signal
import stat
import subprocess
import sys
import time


def start_session(command, recording):
    """Runs the command until the response has been received: the session is under way."""
    for leftover in (recording, recording + ".partial", recording + ".journal"):
        if os.path.exists(leftover):
            os.remove(leftover)
    session = subprocess.Popen(command + ["--record", recording], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    for line in session.stdout:
        if "receive     result 0" in line:
            break
    else:
        sys.exit(f"{command[1]}: no response received: {session.stderr.read()}")
    return session


def interrupted_session(command, recording, sig):
    session = start_session(command, recording)
    session.send_signal(sig)
    session.communicate(timeout=60)
    return session.returncode


def check_replay(tool, recording, label):
    replay = subprocess.run([tool, "run", recording], capture_output=True, text=True, timeout=120)
    if replay.returncode != 0 or "expectation(s) held" not in replay.stdout:
        sys.exit(f"{label}: the replay failed ({replay.returncode}):\n"
                 f"{replay.stdout[-2000:]}{replay.stderr}")
    if '"receive", "result": 0, "length": 12' not in open(recording).read():
        sys.exit(f"{label}: the recording does not expect the response the session received")


def check_recording(tool, recording, label):
    if not os.path.exists(recording) or any(
            os.path.exists(recording + leftover) for leftover in (".partial", ".journal")):
        sys.exit(f"{label}: the recording is missing, or a partial file or its journal was left")
    check_replay(tool, recording, label)
    if '"close": true' not in open(recording).read():
        sys.exit(f"{label}: the recording does not hold the close")


def long_scenario(world, work):
    """The example with a wait far longer than any test's before its close."""
    scenario = json.load(open(world))
    scenario["host"].insert(len(scenario["host"]) - 1, {"wait_ms": 100000000})
    scenario["expect"] = []
    path = os.path.join(work, "long.json")
    json.dump(scenario, open(path, "w"))
    return path


def killed(tool, opened, work):
    recording = os.path.join(work, "killed.json")
    journal = recording + ".journal"
    session = start_session(opened, recording)
    # The journal's thread appends what came a moment later: killed once the response is there.
    deadline = time.monotonic() + 60
    while '"event": "receive"' not in open(journal).read():
        if time.monotonic() > deadline:
            sys.exit("the response never reached the journal")
        time.sleep(0.05)
    session.kill()
    session.communicate(timeout=60)
    if os.path.exists(recording):
        sys.exit("a recording was written, though the session never ended")
    if stat.S_IMODE(os.stat(journal).st_mode) != 0o600:
        sys.exit("the journal is readable by others")
    converted = subprocess.run([tool, "recording", journal], capture_output=True, text=True,
                               timeout=120)
    if converted.returncode != 0 or not os.path.exists(recording):
        sys.exit(f"cardble recording failed ({converted.returncode}): {converted.stderr}")
    check_replay(tool, recording, "killed")


def main():
    tool, world, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    opened = [tool, "open", "BLE://TorvexB", "--world", world, "--send", "0056", "--receive",
              "--for", "100000"]
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        recording = os.path.join(work, f"open-{sig.name}.json")
        status = interrupted_session(opened, recording, sig)
        if status != 0:
            sys.exit(f"open ended with {status} after {sig.name}")
        check_recording(tool, recording, f"open, {sig.name}")
    recording = os.path.join(work, "run-SIGINT.json")
    status = interrupted_session([tool, "run", long_scenario(world, work)], recording,
                                 signal.SIGINT)
    if status != 1:
        sys.exit(f"run ended with {status} after Ctrl-C, not 1 (interrupted)")
    check_recording(tool, recording, "run, SIGINT")
    killed(tool, opened, work)
    print("PASS: every interrupted session was recorded whole, the killed one from its journal, "
          "and each replays")


main()
