#!/usr/bin/env python3
"""A session of the BlueZ build's tool, recorded with `cardble open --record`, replays on the
simulated platform with the same events: the recording's own expectations hold, and the host
events of the replay are those the BlueZ build's tool printed in the session (--json) (kinds, names, codes, texts,
lengths; bytes where the recording kept them). A recording that lost, added or changed an event
fails here even when its own `expect` list agrees with its replay. The replay must hear of a
reader's going at the presence poll that follows the moment recorded for it, not a poll later, and
meet the platform's refusals of reads and writes the recording holds, in order. A redacted
recording must also hold no window of the card data the host was handed.

usage: replay_bluez_session.py SIM_TOOL RECORDING PRINTED kept|redacted
  PRINTED  what `cardble open --json` of the BlueZ build printed on standard output"""
import json
import os
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
from record_events import (card_windows, first_difference, host_view,  # noqa: E402
                           run_json, stated_handling)

POLL_MS = 5000  # the library's presence poll period


def late_disconnect(replayed, recording):
    """What is wrong with the time of the replay's disconnect, if anything. A reader went between
    its last answer and the poll that found it gone, which the recording writes halfway between
    the two: the replay's poll finds it gone at most about half a poll period after that moment.
    A recording that puts the going at the poll's own moment lets the replay's poll, a little
    earlier relative to the open, find the reader still there and hear of it a period later."""
    gone = [entry["at_ms"] for device in recording["devices"]
            for entry in device.get("script", []) if entry.get("disconnect")]
    opened = [e["time_ms"] for e in replayed if e["event"] == "opened" and e["ok"]]
    heard = [e["time_ms"] for e in replayed if e["event"] == "disconnect"]
    if not gone or not opened or not heard:
        return None
    since_open = heard[0] - opened[0]
    if since_open - gone[0] >= POLL_MS * 3 // 4:
        return (f"the replay heard of the disconnect {since_open} ms after its open, a poll later "
                f"than the reader's going at {gone[0]} ms")
    return None


def lost_refusal(replayed, recording):
    """A refusal the recording holds that the replay's device calls did not meet, if any: the
    answers to the reads, writes and client configuration writes of each characteristic, in
    order (the calls after the last refusal answer normally)."""
    for index, device in enumerate(recording["devices"]):
        for fault in device.get("faults", []):
            if fault["operation"] not in ("read", "write", "descriptor"):
                continue
            want = [answer.lower() for answer in fault["answers"]]
            got = [e["answer"] for e in replayed if e["event"] == fault["operation"] and
                   e["device"] == index and e["characteristic"] == fault.get("characteristic")]
            if got[:len(want)] != want:
                return (f"device {index} {fault['operation']} {fault.get('characteristic')}: "
                        f"recorded answers {want}, replayed {got}")
    return None


def main():
    sim_tool, recording, printed = map(os.path.abspath, sys.argv[1:4])
    mode = sys.argv[4]
    keep = mode == "kept"
    with open(printed) as file:
        session = [json.loads(line) for line in file if line.startswith("{")]
    with open(recording) as file:
        text = file.read()
    # The replay's own files (a frame log, RFDUINO.log) go beside the recording.
    os.chdir(os.path.dirname(recording))
    replayed = run_json([sim_tool], recording, [])
    want, got = host_view(session, keep), host_view(replayed, keep)
    difference = first_difference(want, got, "BlueZ session", "replay       ")
    if difference:
        sys.exit(f"{recording}: {difference}")
    for problem in (late_disconnect(replayed, json.loads(text)),
                    lost_refusal(replayed, json.loads(text))):
        if problem:
            sys.exit(f"{recording}: {problem}")
    stated = stated_handling(text, keep)
    if stated:
        sys.exit(f"{recording}: {stated}")
    if not keep:
        leaked = [w for w in card_windows(session) if w in text.lower()]
        if leaked:
            sys.exit(f"{recording}: card data in the redacted recording: {leaked[:5]}")
    print(f"PASS {os.path.basename(recording)} ({mode}): {len(want)} host events of the BlueZ "
          "session replayed alike")


main()
