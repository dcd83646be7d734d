#!/usr/bin/env python3
"""A session of the BlueZ build's tool, recorded with `cardble open --record`, replays on the
simulated platform with the same events: the recording's own expectations hold, and the host
events of the replay are those the BlueZ tool printed in the session (kinds, names, codes, texts,
lengths; bytes where the recording kept them). A recording that lost, added or changed an event
fails here even when its own `expect` list agrees with its replay. A redacted recording must also
hold no window of the card data the host was handed.

usage: replay_bluez_session.py SIM_TOOL RECORDING PRINTED kept|redacted
  PRINTED  what `cardble open` of the BlueZ build printed on standard output"""
import os
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
from record_events import (card_windows, first_difference, host_view,  # noqa: E402
                           printed_events, run_json, stated_handling)


def main():
    sim_tool, recording, printed = map(os.path.abspath, sys.argv[1:4])
    mode = sys.argv[4]
    keep = mode == "kept"
    with open(printed) as file:
        session = printed_events(file.read().splitlines())
    with open(recording) as file:
        text = file.read()
    # The replay's own files (a frame log, RFDUINO.log) go beside the recording.
    os.chdir(os.path.dirname(recording))
    replayed = run_json(sim_tool, recording, [])
    want, got = host_view(session, keep), host_view(replayed, keep)
    difference = first_difference(want, got, "BlueZ session", "replay       ")
    if difference:
        sys.exit(f"{recording}: {difference}")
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
