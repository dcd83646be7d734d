#!/usr/bin/env python3
"""Writes docs/performance.md from the JSON of cardble_bench and of cardble_latency_probe.

    performance_table.py --bench BENCH.json --probe PROBE.json --command "scripts/bench.sh" [--out FILE]
    performance_table.py --check --bench BENCH.json --probe PROBE.json

With --check nothing is written: the exit status says whether every benchmark ran without error
and every figure the table needs is there (what CI wants to know of a short run).
"""

import argparse
import json
import sys

DECODED_SIZES = [16, 64, 256, 1024, 2048]
RUN_LENGTH_GOALS = {"Literal": 0.1, "Run": 0.5, "Mixed": None}
SHAPE_TEXT = {
    "Literal": "literal-heavy (no two equal neighbours)",
    "Run": "run-heavy (runs of 2 to 32 bytes)",
    "Mixed": "mixed (stretches of 2 to 32 literals and runs)",
}
DISPATCH_CASES = [
    ("Status", "status notification → 2-byte status event (report reader)"),
    ("Fragment", "fragment message: 3 fragments + end marker, delivered at the end marker"),
    ("Pack", "data pack placed in a pack message (pack-mode reader)"),
]
DISPATCH_GOAL = 2.0
MESSAGE_CASES = [
    ("Block8K", "8 KB block message (16 blocks, 8191 bytes, plain)", 50.0),
    ("Block8KCoded", "8 KB block message (16 blocks) run-length coded to 2048 bytes", 50.0),
    ("Pack44", "44-byte pack message (4 packs)", None),
]
ENUMERATED = [1, 10, 100]
CLOSE_GOAL_MS = 1000 + 10
IDLE_GOAL_PERCENT = 0.1


class Figures:
    """Benchmark figures by name, in nanoseconds: the median of repetitions when there are any."""

    def __init__(self, document):
        self.context = document.get("context", {})
        self.errors = []
        self.runs = {}
        medians = {}
        for bench in document.get("benchmarks", []):
            name = self._plain(bench.get("run_name", bench["name"]))
            if bench.get("error_occurred"):
                self.errors.append(f"{name}: {bench.get('error_message', 'error')}")
                continue
            aggregate = bench.get("aggregate_name")
            if aggregate == "median":
                medians[name] = bench
            elif aggregate is None:
                self.runs.setdefault(name, bench)
        self.runs.update(medians)

    @staticmethod
    def _plain(name):
        for suffix in ("/real_time", "/process_time"):
            name = name.replace(suffix, "")
        return name

    def has(self, name):
        return name in self.runs

    def ns(self, name, kind="real_time"):
        bench = self.runs[name]
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench.get("time_unit", "ns")]
        return bench[kind] * scale

    def required(self):
        names = [f"BM_RunLength_{shape}/{size}" for shape in ["Memcpy", *RUN_LENGTH_GOALS]
                 for size in DECODED_SIZES]
        names += ["BM_Store_HexRoundTrip", "BM_Store_PlainQueue"]
        names += [f"Dispatch/{case}_{side}" for case, _ in DISPATCH_CASES
                  for side in ("Bare", "Library")]
        names += [f"{'PackMessage' if case.startswith('Pack') else 'BlockMessage'}/{case}_{side}"
                  for case, _, _ in MESSAGE_CASES for side in ("Bare", "Library")]
        names += [f"BM_Enumerate_{side}/{n}" for side in ("Bare", "Library") for n in ENUMERATED]
        names += ["BM_Open_BareHandshake", "BM_Open_Library"]
        return names


def verdict(met, miss_text):
    return "met" if met else f"**missed**: {miss_text}"


def run_length_table(figures):
    lines = ["| input | decoded bytes | decoder GB/s | memcpy GB/s | ratio to memcpy | goal |",
             "|---|---:|---:|---:|---:|---|"]
    for shape, goal in RUN_LENGTH_GOALS.items():
        for size in DECODED_SIZES:
            decode = figures.ns(f"BM_RunLength_{shape}/{size}", "cpu_time")
            copy = figures.ns(f"BM_RunLength_Memcpy/{size}", "cpu_time")
            ratio = copy / decode
            goal_text = "—"
            if goal is not None:
                goal_text = f"≥ {goal}×: " + verdict(ratio >= goal, f"{goal / ratio:.0f}× too slow")
            lines.append(f"| {SHAPE_TEXT[shape]} | {size} | {size / decode:.2f} | {size / copy:.2f} | "
                         f"{ratio:.3f}× | {goal_text} |")
    return lines


def store_table(figures):
    hexed = figures.ns("BM_Store_HexRoundTrip", "cpu_time")
    plain = figures.ns("BM_Store_PlainQueue", "cpu_time")
    return ["| per 512-byte message (256 held) | hex store | plain queue | ratio |",
            "|---|---:|---:|---:|",
            f"| take oldest + append | {hexed / 1e3:.2f} µs | {plain:.0f} ns | {hexed / plain:.0f}× |"]


def dispatch_table(figures):
    lines = ["| value change | bare delivery CPU µs | library CPU µs | ratio (CPU) | ratio (real) "
             "| goal ≤ 2× |",
             "|---|---:|---:|---:|---:|---|"]
    for case, text in DISPATCH_CASES:
        bare, library = f"Dispatch/{case}_Bare", f"Dispatch/{case}_Library"
        batch = figures.runs[library].get("batch", 64)
        cpu_ratio = figures.ns(library, "cpu_time") / figures.ns(bare, "cpu_time")
        real_ratio = figures.ns(library) / figures.ns(bare)
        lines.append(f"| {text} | {figures.ns(bare, 'cpu_time') / batch / 1e3:.2f} | "
                     f"{figures.ns(library, 'cpu_time') / batch / 1e3:.2f} | {cpu_ratio:.2f}× | "
                     f"{real_ratio:.2f}× | "
                     f"{verdict(cpu_ratio <= DISPATCH_GOAL, f'by {cpu_ratio / DISPATCH_GOAL:.2f}×')} |")
    return lines


def message_table(figures):
    lines = ["| message | platform's own CPU µs | with the library CPU µs | library's own CPU µs "
             "| real time µs | goal |",
             "|---|---:|---:|---:|---:|---|"]
    for case, text, goal in MESSAGE_CASES:
        group = "PackMessage" if case.startswith("Pack") else "BlockMessage"
        bare, library = f"{group}/{case}_Bare", f"{group}/{case}_Library"
        own = (figures.ns(library, "cpu_time") - figures.ns(bare, "cpu_time")) / 1e3
        goal_text = "—"
        if goal is not None:
            goal_text = f"≤ {goal:.0f} µs: " + verdict(own <= goal, f"by {own - goal:.0f} µs")
        lines.append(f"| {text} | {figures.ns(bare, 'cpu_time') / 1e3:.1f} | "
                     f"{figures.ns(library, 'cpu_time') / 1e3:.1f} | {own:.1f} | "
                     f"{figures.ns(library) / 1e3:.0f} | {goal_text} |")
    return lines


def boundary_table(figures):
    lines = ["| operation | bare platform µs | library µs | ratio | library µs per device |",
             "|---|---:|---:|---:|---:|"]
    for n in ENUMERATED:
        bare = figures.ns(f"BM_Enumerate_Bare/{n}", "cpu_time")
        library = figures.ns(f"BM_Enumerate_Library/{n}", "cpu_time")
        lines.append(f"| EnumDevices, {n} device{'s' if n > 1 else ''} | {bare / 1e3:.1f} | "
                     f"{library / 1e3:.1f} | {library / bare:.2f}× | {library / n / 1e3:.2f} |")
    bare = figures.ns("BM_Open_BareHandshake")
    library = figures.ns("BM_Open_Library")
    lines.append(f"| OpenConnection, reader answering at once (real time) vs thread start + ready "
                 f"event | {bare / 1e3:.1f} | {library / 1e3:.1f} | {library / bare:.2f}× | — |")
    return lines


def close_table(probe):
    lines = ["| destroyed while | real ms (each run) | CPU ms (each run) | goal ≤ 1010 ms |",
             "|---|---|---|---|"]
    for close in probe["closes"]:
        worst = max(close["real_ms"])
        lines.append(f"| {close['state']} | {', '.join(f'{v:.1f}' for v in close['real_ms'])} | "
                     f"{', '.join(f'{v:.2f}' for v in close['cpu_ms'])} | "
                     f"{verdict(worst <= CLOSE_GOAL_MS, f'{worst - CLOSE_GOAL_MS:.0f} ms late')} |")
    return lines


def idle_table(probe):
    lines = ["| idle connection | seconds | process CPU ms | % of one core | goal < 0.1 % |",
             "|---|---:|---:|---:|---|"]
    for idle in probe["idles"]:
        percent = idle["percent_of_core"]
        lines.append(f"| {idle['state']} | {idle['seconds']:.1f} | {idle['cpu_ms']:.2f} | "
                     f"{percent:.4f} | "
                     f"{verdict(percent < IDLE_GOAL_PERCENT, f'{percent / IDLE_GOAL_PERCENT:.1f}× over')} |")
    return lines


def delivery_table(probe):
    lines = ["| message | values | on the notification thread | inside the last value's callback "
             "| last value → host µs | prescribed pause ms |",
             "|---|---:|---|---|---:|---:|"]
    for d in probe["deliveries"]:
        yes = lambda v: "yes" if v else "**no**"
        lines.append(f"| {d['message']} | {d['notifications']} | {yes(d['on_notification_thread'])} | "
                     f"{yes(d['inside_last_callback'])} | {d['latency_us']:.1f} | "
                     f"{d['prescribed_pause_ms']:.0f} |")
    return lines


def document(figures, probe, command):
    context = figures.context
    cores = probe.get("cores") or context.get("num_cpus")
    out = [
        "# Performance",
        "",
        "<!-- Generated by bench/performance_table.py from the benchmark and probe output; "
        "do not edit by hand. -->",
        "",
        f"Produced by `{command}` on {context.get('date', '?')[:10]}, on a machine with "
        f"{cores} cores ({context.get('mhz_per_cpu', '?')} MHz, load average "
        f"{', '.join(f'{v:.1f}' for v in context.get('load_avg', []))} at the start). The "
        "library runs on the simulated platform; every figure is the median of the repetitions "
        "and is set against a baseline measured in the same run, so the ratios hold on a busy "
        "machine better than the absolute times do.",
        "",
        "## Run-length decoding",
        "",
        "`DecodeRunLength` into the 2048-byte decode area against `memcpy` of the decoded size "
        "(ratio = decoder output rate / memcpy rate).",
        "",
        *run_length_table(figures),
        "",
        "## Received-data store",
        "",
        "`RawDataStore` round trip (`BytesToHex` on append, `HexToBytes` on take) against copying "
        "the same bytes into and out of a plain queue.",
        "",
        *store_table(figures),
        "",
        "## Dispatch",
        "",
        "One value change from the simulated platform through `OnValueChanged` and the reader's "
        "handler to the host's data callback, against the same platform delivering it to a callback "
        "registered directly that does nothing. CPU time of the whole process (platform and library "
        "threads), per value, in batches of 64.",
        "",
        *dispatch_table(figures),
        "",
        "## Whole messages",
        "",
        "From the first notification to the host's data callback, CPU time of the whole process per "
        "message. The platform's own cost is the same exchange answered by a bare callback (for "
        "blocks: the platform read of each block and its 3-byte acknowledgement); the library's own "
        "cost is the difference. The pack message's real time holds the 20 ms the end pack waits "
        "for the swipe-end watcher to stop.",
        "",
        *message_table(figures),
        "",
        "## Enumeration and opening",
        "",
        "`EnumDevices` against a bare walk making the same platform calls; `OpenConnection` against "
        "the platform's own thread start and ready-event handshake.",
        "",
        *boundary_table(figures),
        "",
        "## Closing",
        "",
        "Real time of destroying a connection (CloseDevice pauses 200 ms + 800 ms), measured by "
        "`cardble_latency_probe` on the real clock, with the CPU time the process used meanwhile.",
        "",
        *close_table(probe),
        "",
        "## Idle cost",
        "",
        "CPU time of the whole process while an open connection receives nothing.",
        "",
        *idle_table(probe),
        "",
        "## Where messages reach the host",
        "",
        "Whether the data callback ran on the platform's notification thread inside the callback "
        "that delivered the message's last value, and how long after that value it came.",
        "",
        *delivery_table(probe),
        "",
    ]
    return "\n".join(out)


README_BEGIN = "<!-- performance table: generated by bench/performance_table.py -->"
README_END = "<!-- end of performance table -->"


def readme_summary(figures, probe, command):
    """The figures that have goals, for the README's performance section."""
    cores = probe.get("cores") or figures.context.get("num_cpus")
    return "\n".join([
        README_BEGIN,
        f"Measured by `{command}` on {figures.context.get('date', '?')[:10]}, {cores} cores; "
        "every ratio is against a baseline measured in the same run. The full tables are in "
        "[docs/performance.md](docs/performance.md).",
        "",
        *run_length_table(figures),
        "",
        *dispatch_table(figures),
        "",
        *message_table(figures),
        "",
        *close_table(probe),
        "",
        *idle_table(probe),
        README_END,
    ])


def replace_readme_section(path, summary):
    with open(path) as f:
        text = f.read()
    begin, end = text.find(README_BEGIN), text.find(README_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{path}: no performance table markers")
    with open(path, "w") as f:
        f.write(text[:begin] + summary + text[end + len(README_END):])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--command", default="scripts/bench.sh")
    parser.add_argument("--out")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--readme", help="also replace the README's generated performance table")
    args = parser.parse_args()
    with open(args.bench) as f:
        figures = Figures(json.load(f))
    with open(args.probe) as f:
        probe = json.load(f)
    missing = [name for name in figures.required() if not figures.has(name)]
    problems = figures.errors + [f"{name}: no figure" for name in missing]
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    text = document(figures, probe, args.command)
    if args.check:
        return 0
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    if args.readme:
        replace_readme_section(args.readme, readme_summary(figures, probe, args.command))
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
