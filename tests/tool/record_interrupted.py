#!/usr/bin/env python3
"""`cardble open NAME --record FILE` ended by Ctrl-C: the file is there, complete (no partial file
beside it), and `cardble run FILE` replays it with its expectations met."""
import os
import signal
import subprocess
import sys


def main():
    tool, world, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    recording = os.path.join(work, "interrupted.json")
    for leftover in (recording, recording + ".partial"):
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
    opened.send_signal(signal.SIGINT)
    opened.communicate(timeout=60)
    if opened.returncode != 0:
        sys.exit(f"open ended with {opened.returncode} after Ctrl-C")
    if not os.path.exists(recording) or os.path.exists(recording + ".partial"):
        sys.exit("the recording is missing, or a partial file was left")
    replay = subprocess.run([tool, "run", recording], capture_output=True, text=True, timeout=120)
    if replay.returncode != 0 or "expectation(s) held" not in replay.stdout:
        sys.exit(f"the replay failed ({replay.returncode}):\n{replay.stdout[-2000:]}{replay.stderr}")
    if '"receive", "result": 0, "length": 12' not in open(recording).read():
        sys.exit("the recording does not expect the response the session received")
    print("PASS: the interrupted session was recorded whole and replays")


main()
