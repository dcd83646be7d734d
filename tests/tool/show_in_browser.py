#!/usr/bin/env python3
"""`cardble show` seen by a real browser: headless Chromium loads the page the tool wrote for a
scenario and the test reads the DOM Chromium built from it. The page has the host's lane and one
lane per characteristic the run touched, a mark for every event the run said (the same run's
--json), a span for each message, faults and time-outs marked where the scenario has them, and no
markup of the file's own: a device named like a script tag stays text. A screenshot of each page
is kept in the artifacts folder.

    show_in_browser.py CARDBLE WORK_DIR ARTIFACTS_DIR SCENARIO:EXPECTED_MARK...

EXPECTED_MARK is a class some mark must have (fault, timeout) or "-". Exits 77 (skipped) when no
Chromium is installed.
"""

import json
import os
import shutil
import subprocess
import sys
from html.parser import HTMLParser

SKIPPED = 77


class Dom(HTMLParser):
    """The elements Chromium serialised, as (tag, attributes) in document order."""

    def __init__(self):
        super().__init__()
        self.elements = []

    def handle_starttag(self, tag, attrs):
        self.elements.append((tag, dict(attrs)))

    def with_class(self, name):
        return [a for _, a in self.elements if name in a.get("class", "").split()]


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def browser(binary, *arguments):
    command = [binary, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
               "--user-data-dir=" + os.path.join(WORK, "profile"), *arguments]
    return subprocess.run(command, capture_output=True, text=True, timeout=120, check=True).stdout


def run_events(scenario):
    out = subprocess.run([TOOL, "run", scenario, "--json"], capture_output=True, text=True,
                         timeout=120).stdout
    events = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    return [event for event in events if event["event"] != "result"]


def check_page(binary, scenario, expected_mark):
    name = os.path.splitext(os.path.basename(scenario))[0]
    page = os.path.join(WORK, name + ".html")
    subprocess.run([TOOL, "show", scenario, "--html", page], check=True, timeout=120,
                   capture_output=True)
    dom = Dom()
    dom.feed(browser(binary, "--dump-dom", "file://" + page))
    failures = []
    events = run_events(scenario)
    lanes = {a.get("data-lane") for a in dom.with_class("lane")}
    wanted = {"host"} | {e["characteristic"] for e in events if "characteristic" in e}
    if lanes != wanted:
        failures.append(f"lanes {sorted(lanes)}, expected {sorted(wanted)}")
    marks = dom.with_class("mark")
    if [m.get("data-kind") for m in marks] != [e["event"] for e in events]:
        failures.append(f"{len(marks)} marks for {len(events)} events, or in another order")
    if not dom.with_class("message"):
        failures.append("no message span")
    if expected_mark != "-" and not dom.with_class(expected_mark):
        failures.append(f"no mark of class {expected_mark}")
    if any(tag == "script" for tag, _ in dom.elements):
        failures.append("the page has a script element")
    shot = os.path.join(ARTIFACTS, f"show-{name}.png")
    browser(binary, "--window-size=1600,900", "--screenshot=" + shot, "file://" + page)
    if not os.path.getsize(shot):
        failures.append("an empty screenshot")
    return [f"{name}: {failure}" for failure in failures]


def hostile_scenario():
    """A scenario whose device name is markup: the page must show it as text."""
    with open(EXAMPLE_FOR_NAMES, encoding="utf-8") as source:
        document = json.load(source)
    document["devices"][0]["friendly_name"] = "<script>alert(1)</script><b>x</b>"
    document.pop("expect", None)
    document["host"] = [{"enumerate": True}]
    path = os.path.join(WORK, "hostile.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out)
    return path


def check_hostile(binary):
    page = os.path.join(WORK, "hostile.html")
    subprocess.run([TOOL, "show", hostile_scenario(), "--html", page], check=True, timeout=120,
                   capture_output=True)
    dom = Dom()
    dom.feed(browser(binary, "--dump-dom", "file://" + page))
    tags = {tag for tag, _ in dom.elements}
    failures = [f"hostile name: a {tag} element in the page" for tag in ("script", "b") if tag in tags]
    with open(page, encoding="utf-8") as written:
        if "&lt;script&gt;alert(1)&lt;/script&gt;" not in written.read():
            failures.append("hostile name: not on the page as text")
    return failures


def main():
    global TOOL, WORK, ARTIFACTS, EXAMPLE_FOR_NAMES
    TOOL, WORK, ARTIFACTS, *cases = sys.argv[1:]
    binary = chromium()
    if binary is None:
        print("skipped: no Chromium installed (Debian: apt-get install chromium)")
        return SKIPPED
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    os.makedirs(ARTIFACTS, exist_ok=True)
    failures = []
    for case in cases:
        scenario, expected_mark = case.rsplit(":", 1)
        EXAMPLE_FOR_NAMES = scenario
        failures += check_page(binary, scenario, expected_mark)
    failures += check_hostile(binary)
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(cases)} pages checked in Chromium, screenshots in {ARTIFACTS}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
