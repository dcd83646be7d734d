#!/usr/bin/env python3
"""`cardble open NAME --record FILE` ended by Ctrl-C: the file is there, complete (no partial file
or journal beside it), and `cardble run FILE` replays it with its expectations met. Killed
outright (SIGKILL) instead, it leaves the session's journal, private, which `cardble recording`
turns into a recording that replays the same way."""
import os
import signal
import stat
import subprocess
import sys
import time


def start_session(tool, world, recording):
    for leftover in (recording, recording + ".partial", recording + ".journal"):
        if os.path.exists(leftover):
            os.remove(leftover)
    opened = subprocess.Popen([tool, "open", "BLE://TorvexB", "--world", world, "--send", "0056",
                               "--receive", "--for", "100000", "--record", recording],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Interrupted once the response has been received: the session is under way.
    for line in opened.stdout:
        if "receive     result 0" in line:
            break
    else:
        sys.exit(f"no response received: {opened.stderr.read()}")
    return opened


def check_replay(tool, recording):
    replay = subprocess.run([tool, "run", recording], capture_output=True, text=True, timeout=120)
    if replay.returncode != 0 or "expectation(s) held" not in replay.stdout:
        sys.exit(f"the replay failed ({replay.returncode}):\n{replay.stdout[-2000:]}{replay.stderr}")
    if '"receive", "result": 0, "length": 12' not in open(recording).read():
        sys.exit("the recording does not expect the response the session received")


def killed(tool, world, work):
    recording = os.path.join(work, "killed.json")
    journal = recording + ".journal"
    opened = start_session(tool, world, recording)
    # The journal's thread appends what came a moment later: killed once the response is there.
    deadline = time.monotonic() + 60
    while '"event": "receive"' not in open(journal).read():
        if time.monotonic() > deadline:
            sys.exit("the response never reached the journal")
        time.sleep(0.05)
    opened.kill()
    opened.communicate(timeout=60)
    if os.path.exists(recording):
        sys.exit("a recording was written, though the session never ended")
    if stat.S_IMODE(os.stat(journal).st_mode) != 0o600:
        sys.exit("the journal is readable by others")
    converted = subprocess.run([tool, "recording", journal], capture_output=True, text=True,
                               timeout=120)
    if converted.returncode != 0 or not os.path.exists(recording):
        sys.exit(f"cardble recording failed ({converted.returncode}): {converted.stderr}")
    check_replay(tool, recording)


def main():
    tool, world, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    recording = os.path.join(work, "interrupted.json")
    opened = start_session(tool, world, recording)
    opened.send_signal(signal.SIGINT)
    opened.communicate(timeout=60)
    if opened.returncode != 0:
        sys.exit(f"open ended with {opened.returncode} after Ctrl-C")
    if not os.path.exists(recording) or any(
            os.path.exists(recording + leftover) for leftover in (".partial", ".journal")):
        sys.exit("the recording is missing, or a partial file or its journal was left")
    check_replay(tool, recording)
    killed(tool, world, work)
    print("PASS: the interrupted session was recorded whole, the killed one from its journal, "
          "and both replay")


main()
