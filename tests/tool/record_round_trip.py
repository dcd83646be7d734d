#!/usr/bin/env python3
"""Records a scenario's run with `cardble run --record`, replays the recording with `cardble run`
and requires the same host-side events: kinds, names, codes, texts, lengths, and bytes where the
recording kept them. A redacted recording must hold no window of the card data the host got.

Modes: redacted (the default recording), kept (--keep-card-data), commands (--redact-commands:
no byte of a command the host sent, beyond its leading byte), environment (CARDBLE_RECORD set by
the caller, as for any host, in place of --record).

    record_round_trip.py TOOL SCENARIO WORK MODE [--card=HEX,...] [RECORDER...]
--card names card data the scenario's reader sends that the host may never see (a block the
library drops, a message that died): no window of it may be in any hex string of the recording,
and a card value shorter than the window not at all.
--framing says, for each value the reader sends on its card data characteristic (reads, then
notifications, in order), how many leading bytes are framing and whether the rest is run-length
coded ("3c": a 3-byte header, then the code, whose count bytes are framing too; "3c43": the code
ends before byte 43, where the library stopped taking; "1": one framing byte, then plain card
data): every other byte of the value must differ from the one played.
RECORDER, when given, is the command of the tool that records (the Windows build's under Wine);
TOOL replays. Such a recorder runs in real time, so it is given the scenario at time scale 1."""
import json
import os
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
from record_events import (WINDOW, card_windows, first_difference, host_view,  # noqa: E402
                           is_status, run_json, stated_handling)

FILLER = {"2a", "2b", "58"}  # what a redacted payload is made of, decoded or not
FRAMING = 3  # at most this many bytes of a message are framing: its type or header


def device_view(events, mode):
    """Per device, characteristic and operation, the calls in order with their answers and
    lengths: the platform's errors and the library's retries must come back in the replay. Written
    bytes are compared unless commands were redacted, read and notified ones where kept."""
    view = {}
    for e in events:
        if e["event"] not in ("write", "read", "descriptor", "notify"):
            continue
        call = [e.get("answer"), len(e.get("hex", "")) // 2]
        if e["event"] == "descriptor":
            call.append((e["notify"], e["indicate"]))
        elif (e["event"] == "write" and mode != "commands") or mode == "kept":
            call.append(e["hex"])
        view.setdefault((e["device"], e["characteristic"], e["event"]), []).append(call)
    return view


def at_real_time(scenario, work):
    copy = os.path.join(work, os.path.basename(scenario))
    with open(scenario) as source:
        text = json.load(source)
    text["time_scale"] = 1
    with open(copy, "w") as out:
        json.dump(text, out)
    return copy


def hex_strings(node):
    if isinstance(node, dict):
        for value in node.values():
            yield from hex_strings(value)
    elif isinstance(node, list):
        for value in node:
            yield from hex_strings(value)
    elif isinstance(node, str):
        yield node.lower()


def played_card_data_kept(recording, cards):
    strings = list(hex_strings(recording))
    kept = []
    for card in cards:
        width = min(2 * WINDOW, len(card))
        for i in range(0, len(card) - width + 1, 2):
            window = card[i:i + width]
            # Hex strings are compared on byte boundaries only.
            if any(window in s and any(s.startswith(window, j) for j in range(0, len(s), 2))
                   for s in strings):
                kept.append(window)
    return kept


DATA = "0508e6f8-ad82-898f-f843-e3410cb60201"


def data_values(scenario):
    """Per device: its reads, then its notifications in script order (a write's answers at the
    write's place)."""
    values = []
    for device in scenario["devices"]:
        values += device.get("reads", {}).get(DATA, [])
        for entry in device.get("script", []):
            values += [s["hex"] for s in [entry] + entry.get("then", []) if s.get("notify") == DATA]
    return [bytes.fromhex(v) for v in values]


def count_bytes(value, start, end):
    """The places of the count bytes of the run-length code in value[start:end]."""
    places, p = set(), start
    while p < end:
        if p + 1 < end and value[p + 1] == value[p]:
            places.add(p + 2)
            p += 3
        else:
            p += 1
    return places


def card_bytes_kept(played, recorded, framing):
    """Places, per value, where a card byte of the played value is still in the recording."""
    kept = []
    for i, (shape, before, after) in enumerate(zip(framing, played, recorded)):
        lead, coded, end = shape.partition("c")
        lead, end = int(lead), int(end) if end else len(before)
        framed = set(range(lead)) | (count_bytes(before, lead, end) if coded else set())
        same = [j for j in range(min(len(before), len(after)))
                if j not in framed and before[j] == after[j]]
        if same or len(before) != len(after):
            kept.append((i, same))
    return kept


def main():
    tool, example, work, mode = sys.argv[1:5]
    recorder = sys.argv[5:]
    cards, framing = [], None
    while recorder and recorder[0].startswith("--"):
        option, _, value = recorder.pop(0).partition("=")
        if option == "--card":
            cards = value.lower().split(",")
        else:
            framing = value.split(",")
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    if recorder:
        example = at_real_time(example, work)
    recorder = recorder or [tool]
    tool = [tool]
    keep = mode == "kept"
    recording = os.path.join(work, "recording.json")
    extra = {"kept": ["--keep-card-data"], "commands": ["--redact-commands"]}.get(mode, [])
    if mode == "environment":
        original = run_json(recorder, example, [], dict(os.environ, CARDBLE_RECORD=recording))
    else:
        original = run_json(recorder, example, ["--record", recording] + extra)
    replayed = run_json(tool, recording, [])
    device_want, device_got = device_view(original, mode), device_view(replayed, mode)
    for key in sorted(set(device_want) | set(device_got)):
        if device_want.get(key) != device_got.get(key):
            sys.exit(f"device calls {key} differ:\n  recorded run: {device_want.get(key)}\n"
                     f"  replay:       {device_got.get(key)}")
    want, got = host_view(original, keep, cards), host_view(replayed, keep, cards)
    difference = first_difference(want, got, "recorded run", "replay:      ")
    if difference:
        sys.exit(difference)
    text = open(recording).read().lower()
    stated = stated_handling(text, keep)
    if stated:
        sys.exit(stated)
    if not keep:
        leaked = [w for w in card_windows(original) if w in text]
        if leaked:
            sys.exit(f"card data in the redacted recording: {leaked[:5]}")
        leaked = played_card_data_kept(json.loads(text), cards)
        if leaked:
            sys.exit(f"card data the reader sent kept in the redacted recording: {leaked[:5]}")
        if framing is not None:
            with open(example) as source:
                played = data_values(json.load(source))
            recorded = data_values(json.loads(text))
            if len(played) != len(framing) or len(recorded) != len(played):
                sys.exit(f"{len(played)} values played, {len(recorded)} recorded, "
                         f"{len(framing)} described")
            kept = card_bytes_kept(played, recorded, framing)
            if kept:
                sys.exit(f"card bytes kept (value, places): {kept}")
        for e in replayed:
            # A refused receive hands over nothing; its hex is the host's untouched buffer.
            if e["event"] == "receive" and e.get("result") != 0:
                continue
            if e["event"] in ("data", "receive") and not is_status(e):
                payload = [e["hex"][i:i + 2] for i in range(2 * FRAMING, len(e["hex"]), 2)]
                if any(byte not in FILLER for byte in payload):
                    sys.exit(f"replayed {e['event']} holds bytes that are no filler: {e['hex']}")
    if mode == "commands":
        # Filler, but for the last byte that tells distinct commands apart.
        sends = [step["send"] for step in json.loads(text)["host"] if "send" in step]
        if any(byte not in FILLER for send in sends for byte in
               (send[i:i + 2] for i in range(2, len(send) - 2, 2))):
            sys.exit(f"commands kept in the recording: {sends}")
    print(f"PASS {example} ({mode}): {len(want)} host events replayed alike")


main()
