#!/usr/bin/env python3
"""Records a scenario's run with `cardble run --record`, replays the recording with `cardble run`
and requires the same host-side events: kinds, names, codes, texts, lengths, and bytes where the
recording kept them. A redacted recording must hold no window of the card data the host got.

Modes: redacted (the default recording), kept (--keep-card-data), commands (--redact-commands:
no byte of a command the host sent, beyond its leading byte), environment (CARDBLE_RECORD set by
the caller, as for any host, in place of --record).

    record_round_trip.py TOOL SCENARIO WORK MODE [RECORDER...]
RECORDER, when given, is the command of the tool that records (the Windows build's under Wine);
TOOL replays. Such a recorder runs in real time, so it is given the scenario at time scale 1."""
import json
import os
import subprocess
import sys

HOST_EVENTS = {"enumerated", "opened", "data", "listener", "receive", "disconnect"}
WINDOW = 4  # bytes of card data that must not appear together in a redacted recording
FILLER = {"2a", "2b", "58"}  # what a redacted payload is made of, decoded or not
FRAMING = 3  # at most this many bytes of a message are framing: its type or header


def run(tool, scenario, extra, environment=None):
    done = subprocess.run(tool + ["run", scenario, "--json"] + extra, capture_output=True,
                          text=True, timeout=120, env=environment)
    if done.returncode != 0:
        sys.exit(f"{scenario}: exit {done.returncode}\n{done.stdout[-3000:]}{done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def is_status(event):
    return event["event"] == "data" and event["length"] == 2 and event["hex"].startswith("01")


def host_view(events, keep_bytes):
    view = []
    for e in events:
        if e["event"] not in HOST_EVENTS:
            continue
        shown = {k: v for k, v in e.items() if k not in ("time_ms", "hex")}
        if "hex" in e and (keep_bytes or is_status(e)):
            shown["hex"] = e["hex"]
        view.append(shown)
    return view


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


def card_windows(events):
    for e in events:
        if e["event"] in ("data", "receive") and not is_status(e):
            text = e.get("hex", "")
            for i in range(0, len(text) - 2 * WINDOW + 1, 2):
                yield text[i:i + 2 * WINDOW]


def at_real_time(scenario, work):
    copy = os.path.join(work, os.path.basename(scenario))
    with open(scenario) as source:
        text = json.load(source)
    text["time_scale"] = 1
    with open(copy, "w") as out:
        json.dump(text, out)
    return copy


def main():
    tool, example, work, mode = sys.argv[1:5]
    recorder = sys.argv[5:]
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
        original = run(recorder, example, [], dict(os.environ, CARDBLE_RECORD=recording))
    else:
        original = run(recorder, example, ["--record", recording] + extra)
    replayed = run(tool, recording, [])
    device_want, device_got = device_view(original, mode), device_view(replayed, mode)
    for key in sorted(set(device_want) | set(device_got)):
        if device_want.get(key) != device_got.get(key):
            sys.exit(f"device calls {key} differ:\n  recorded run: {device_want.get(key)}\n"
                     f"  replay:       {device_got.get(key)}")
    want, got = host_view(original, keep), host_view(replayed, keep)
    if want != got:
        for i, (a, b) in enumerate(zip(want + [None] * len(got), got + [None] * len(want))):
            if a != b:
                sys.exit(f"event {i} differs:\n  recorded run: {a}\n  replay:       {b}")
    text = open(recording).read().lower()
    says = "card data redacted" if not keep else "card data kept"
    if says not in text:
        sys.exit(f"the recording does not say '{says}'")
    if not keep:
        leaked = [w for w in card_windows(original) if w in text]
        if leaked:
            sys.exit(f"card data in the redacted recording: {leaked[:5]}")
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
