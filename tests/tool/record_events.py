"""What the library handed the host in a session, in the form the record-and-replay checks compare:
the events of `cardble run --json` or `cardble open --json` on any build, reduced to kinds,
names, codes, texts and lengths, with bytes where the recording kept them."""
import json
import subprocess
import sys

HOST_EVENTS = {"enumerated", "opened", "data", "listener", "receive", "disconnect"}
WINDOW = 4  # bytes of card data that must not appear together in a redacted recording


def run_json(tool, scenario, extra, environment=None):
    """The events of `TOOL run SCENARIO --json` (TOOL: the command, as a list); exits unless the
    run passed."""
    done = subprocess.run(tool + ["run", scenario, "--json"] + extra, capture_output=True,
                          text=True, timeout=120, env=environment)
    if done.returncode != 0:
        sys.exit(f"{scenario}: exit {done.returncode}\n{done.stdout[-3000:]}{done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def stated_handling(text, keep):
    """None when the recording's text says how its card data was handled, else what is missing."""
    says = "card data kept" if keep else "card data redacted"
    return None if says in text.lower() else f"the recording does not say '{says}'"


def is_status(event):
    return event["event"] == "data" and event["length"] == 2 and event["hex"].startswith("01")


def host_view(events, keep_bytes, card_values=()):
    """card_values: messages known to be card data even though they look like a status event."""
    view = []
    for e in events:
        if e["event"] not in HOST_EVENTS:
            continue
        shown = {k: v for k, v in e.items() if k not in ("time_ms", "hex")}
        if "hex" in e and (keep_bytes or (is_status(e) and e["hex"] not in card_values)):
            shown["hex"] = e["hex"]
        view.append(shown)
    return view


def first_difference(want, got, want_label, got_label):
    """None when the two views are alike, else the first event that differs, for a message."""
    if want == got:
        return None
    for i, (a, b) in enumerate(zip(want + [None] * len(got), got + [None] * len(want))):
        if a != b:
            return f"event {i} differs:\n  {want_label}: {a}\n  {got_label}: {b}"


def card_windows(events):
    for e in events:
        if e["event"] in ("data", "receive") and not is_status(e):
            text = e.get("hex", "")
            for i in range(0, len(text) - 2 * WINDOW + 1, 2):
                yield text[i:i + 2 * WINDOW]
