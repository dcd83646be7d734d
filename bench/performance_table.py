#!/usr/bin/env python3
"""Writes docs/performance.md from the JSON of cardble_bench and of cardble_latency_probe.

    performance_table.py --bench BENCH.json --probe PROBE.json --command "scripts/bench.sh" [--out FILE]
    performance_table.py --check --bench BENCH.json --probe PROBE.json

With --check nothing is written: the exit status says whether every benchmark ran without error
and every figure the table needs is there (what CI wants to know of a short run).
"""

import argparse
import json
import re
import statistics
import sys

DECODED_SIZES = [16, 64, 256, 1024, 2048, 8192]
RUN_LENGTH_SHAPES = ["Literal", "Run", "Mixed"]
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
MESSAGE_CASES = [
    ("Block8K", "8 KB block message (16 blocks, 8191 bytes, plain)"),
    ("Block8KCoded", "8 KB block message (16 blocks) run-length coded to 2048 bytes"),
    ("Pack44", "44-byte pack message (4 packs)"),
]
# Run-length goals hold from these decoded sizes on: below them the call itself dominates.
RUN_GOAL_NS, RUN_GOAL_FROM = 2.0, 256
LITERAL_GOAL_RATIO, LITERAL_GOAL_FROM = 0.35, 1024
ENUMERATED = [1, 10, 100, 1000]
CLOSE_GOAL_MS = 1000 + 10
IDLE_GOAL_PERCENT = 0.01
DIRECT_CASES = ["Status", "Fragment", "Pack", "Block8KPlatform", "Block8K", "Block8KCoded",
                "Pack44", "Pack44HandlingThread"]
DIRECT_COPIES = [4, 20, 44, 8191]


class Figures:
    """Benchmark figures by name, in nanoseconds: every repetition of each, the median by default."""

    def __init__(self, document):
        self.context = document.get("context", {})
        self.errors = []
        self.reps = {}
        for bench in document.get("benchmarks", []):
            name = self._plain(bench.get("run_name", bench["name"]))
            if bench.get("error_occurred"):
                self.errors.append(f"{name}: {bench.get('error_message', 'error')}")
                continue
            if bench.get("run_type", "iteration") == "iteration":
                self.reps.setdefault(name, []).append(bench)
        for runs in self.reps.values():
            runs.sort(key=lambda bench: bench.get("repetition_index", 0))

    @staticmethod
    def _plain(name):
        """The name without what the benchmark's options add to it."""
        return re.sub(r"/(real_time|process_time|iterations:\d+)", "", name)

    def has(self, name):
        return name in self.reps

    def values(self, name, kind="real_time"):
        """The figure of each repetition, in repetition order: a time in ns, or a counter."""
        out = []
        for bench in self.reps[name]:
            if kind in ("real_time", "cpu_time"):
                scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench.get("time_unit", "ns")]
                out.append(bench[kind] * scale)
            else:
                out.append(float(bench[kind]))
        return out

    def ns(self, name, kind="real_time"):
        return statistics.median(self.values(name, kind))

    def required(self):
        names = [f"BM_RunLength_{shape}/{size}" for shape in ["Memcpy", "Memset", *RUN_LENGTH_SHAPES]
                 for size in DECODED_SIZES]
        names += ["BM_Store_HexRoundTrip", "BM_Store_PlainQueue"]
        names += [f"Dispatch/{case}_{side}" for case, _ in DISPATCH_CASES
                  for side in ("Bare", "Library")]
        names += [f"{'PackMessage' if case.startswith('Pack') else 'BlockMessage'}/{case}_{side}"
                  for case, _ in MESSAGE_CASES for side in ("Bare", "Library")]
        names += [f"BM_Enumerate_{side}/{n}" for side in ("Bare", "Library") for n in ENUMERATED]
        names += ["BM_Open_BareHandshake", "BM_Open_Library"]
        names += [f"BM_Direct_{case}" for case in DIRECT_CASES]
        names += [f"BM_Direct_Memcpy/{size}" for size in DIRECT_COPIES]
        return names


def verdict(met, miss_text):
    return "met" if met else f"**missed**: {miss_text}"


def spread_verdict(groups, meets, miss_text):
    """The verdict of a goal over its figures' repetitions, one group of them per figure: met when
    every repetition meets it, missed when every repetition of some figure misses it, and within
    noise when the repetitions fall on both sides."""
    if all(meets(v) for group in groups for v in group):
        return "met"
    if any(not any(meets(v) for v in group) for group in groups):
        return f"**missed**: {miss_text}"
    return "within noise"


def factor(x):
    """A factor in two significant figures: 1.16 is "1.2", never rounded down to the goal."""
    return f"{x:.2g}" if x < 10 else f"{x:.0f}"


def spread(values, scale=1.0, digits=1):
    """min / median / max of the repetitions."""
    low, mid, high = min(values) / scale, statistics.median(values) / scale, max(values) / scale
    return f"{low:.{digits}f} / {mid:.{digits}f} / {high:.{digits}f}"


def run_length_table(figures):
    lines = ["| input | decoded bytes | decoder GB/s | memcpy GB/s | memset GB/s | ratio to memcpy "
             "| ns per run | ns per literal |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for shape in RUN_LENGTH_SHAPES:
        for size in DECODED_SIZES:
            name = f"BM_RunLength_{shape}/{size}"
            decode = figures.ns(name, "cpu_time")
            copy = figures.ns(f"BM_RunLength_Memcpy/{size}", "cpu_time")
            fill = figures.ns(f"BM_RunLength_Memset/{size}", "cpu_time")
            per = lambda counter: (f"{figures.ns(name, counter) * 1e9:.2f}"
                                   if counter in figures.reps[name][0] else "—")
            lines.append(f"| {SHAPE_TEXT[shape]} | {size} | {size / decode:.2f} | {size / copy:.2f} | "
                         f"{size / fill:.2f} | {copy / decode:.3f}× | {per('s_per_run')} | "
                         f"{per('s_per_literal')} |")
    return lines


def run_length_32bit_section(table):
    """The 32-bit build's run-length figures: scripts/bench-32bit.sh's table, when it could run."""
    lines = ["### 32-bit build", ""]
    if table is None:
        return lines + ["Not measured in this run: `g++ -m32` could not build here (it needs "
                        "Debian's g++-multilib); `scripts/bench-32bit.sh` gives these figures.", ""]
    return lines + [
        "`scripts/bench-32bit.sh`: the decoder built with `g++ -m32` for the i686 baseline, so "
        "without the AVX2 path (literal stretches take SSE2, chosen when the program runs), over "
        "the same 256 varied inputs of each shape, against memcpy of the same literal-heavy inputs "
        "into the same area. A plain timing program on the steady clock, best of 5 passes, as "
        "Debian's 32-bit Google Benchmark does not install beside the 64-bit one.",
        "", *table.rstrip("\n").splitlines(), ""]


def own(figures, name, baseline, kind="cpu_time"):
    """The library's own figure per repetition: name's less baseline's of the same repetition."""
    ours, theirs = figures.values(name, kind), figures.values(baseline, kind)
    return [a - b for a, b in zip(ours, theirs)]


def goal_rows(figures, probe):
    """(figure, goal, repetitions' spread, same-run baseline, verdict) per goal."""
    rows = []

    def add(figure, goal, groups, meets, miss, scale=1.0, digits=1, unit="", baseline=None):
        values = [v for group in groups for v in group]
        base = spread(baseline, scale, digits) + unit if baseline else "—"
        rows.append((figure, goal, spread(values, scale, digits) + unit, base,
                     spread_verdict(groups, meets, miss)))

    def at_most(limit):
        return lambda v: v <= limit

    for case, text, limit in [("Status", "status event", 50), ("Fragment", "fragment", 50),
                              ("Pack", "data pack", 100)]:
        name = f"BM_Direct_{case}"
        ns = figures.values(name, "cpu_time")
        allocations = figures.values(name, "allocations")
        add(f"{text}, ns", f"≤ {limit} ns", [ns], at_most(limit),
            f"{factor(min(ns) / limit)}× the goal at best", unit=" ns")
        add(f"{text}, allocations", "0", [allocations], at_most(0.01),
            f"{min(allocations):.3f} per {text} at best", digits=3)
    block = own(figures, "BM_Direct_Block8K", "BM_Direct_Block8KPlatform", "allocations")
    add("block (read + acknowledge + place), allocations beyond the platform's", "≤ 1", [block],
        at_most(1), f"{min(block):.1f} per block at best", digits=2,
        baseline=figures.values("BM_Direct_Block8KPlatform", "allocations"))
    platform = figures.values("BM_Direct_Block8KPlatform", "cpu_time")
    for case, text in [("Block8K", "8 KB block message, plain"),
                       ("Block8KCoded", "8 KB block message, coded")]:
        values = own(figures, f"BM_Direct_{case}", "BM_Direct_Block8KPlatform")
        add(f"{text}, library's own CPU (less the platform's calls)", "≤ 4 µs", [values],
            at_most(4e3), f"{factor(min(values) / 4e3)}× the goal at best", scale=1e3, digits=2,
            unit=" µs", baseline=platform)
    pack = figures.values("BM_Direct_Pack44", "cpu_time")
    waits = figures.values("BM_Direct_Pack44", "waits_ns")
    share = [p - w for p, w in zip(pack, waits)]
    add("pack message (44 bytes), library's share of process CPU (less its end pack's bare "
        "20 ms wait)", "≤ 20 µs", [share], at_most(20e3),
        f"{factor(min(share) / 20e3)}× the goal at best", scale=1e3, digits=1, unit=" µs",
        baseline=waits)
    run_sizes = [size for size in DECODED_SIZES if size >= RUN_GOAL_FROM]
    runs = [[v * 1e9 for v in figures.values(f"BM_RunLength_Run/{size}", "s_per_run")]
            for size in run_sizes]
    add(f"run-length decode, run-heavy ({RUN_GOAL_FROM} to {run_sizes[-1]} bytes), ns per run",
        f"≤ {RUN_GOAL_NS:g} ns", runs, at_most(RUN_GOAL_NS),
        f"{factor(min(min(r) for r in runs) / RUN_GOAL_NS)}× the goal at best", digits=2,
        unit=" ns")
    literal_sizes = [size for size in DECODED_SIZES if size >= LITERAL_GOAL_FROM]
    ratios = []
    for size in literal_sizes:
        copies = figures.values(f"BM_RunLength_Memcpy/{size}", "cpu_time")
        decodes = figures.values(f"BM_RunLength_Literal/{size}", "cpu_time")
        ratios.append([c / d for c, d in zip(copies, decodes)])
    worst = min(max(r) for r in ratios)  # the best repetition of the slowest size
    add(f"run-length decode, literal-heavy {LITERAL_GOAL_FROM} to {literal_sizes[-1]} bytes, "
        "ratio to memcpy", f"≥ {LITERAL_GOAL_RATIO:g}×", ratios, lambda v: v >= LITERAL_GOAL_RATIO,
        f"{factor(LITERAL_GOAL_RATIO / worst)}× too slow", digits=3, unit="×")
    closes = [v for close in probe["closes"] for v in close["real_ms"]]
    add("close, from any state", f"≤ {CLOSE_GOAL_MS} ms", [closes], at_most(CLOSE_GOAL_MS),
        f"{min(closes) - CLOSE_GOAL_MS:.0f} ms late at best", digits=1, unit=" ms")
    idles = [idle["percent_of_core"] for idle in probe["idles"]]
    add("idle connection, % of one core", f"< {IDLE_GOAL_PERCENT:g} %", [idles],
        lambda v: v < IDLE_GOAL_PERCENT, f"{factor(min(idles) / IDLE_GOAL_PERCENT)}× over at best",
        digits=4, unit=" %")
    return rows


def goals_table(figures, probe):
    lines = ["| figure | goal | min / median / max | same-run baseline | verdict |",
             "|---|---|---|---|---|"]
    for figure, goal, values, baseline, result in goal_rows(figures, probe):
        lines.append(f"| {figure} | {goal} | {values} | {baseline} | {result} |")
    return lines


def direct_table(figures):
    lines = ["| item | library ns (min / median / max) | allocations per item | memcpy of its bytes ns |",
             "|---|---:|---:|---:|"]
    cases = [("Status", "status notification → 2-byte event", 4),
             ("Fragment", "fragment (mean over 3 fragments and the end marker)", 20),
             ("Pack", "data pack of 20 bytes", 20),
             ("Block8KPlatform", "the platform's own reads and acknowledgements of 16 blocks", 8191),
             ("Block8K", "8 KB block message, plain, with the platform's calls", 8191),
             ("Block8KCoded", "8 KB block message, coded, with the platform's calls", 8191),
             ("Pack44", "44-byte pack message, CPU of the whole process", 44),
             ("Pack44HandlingThread", "44-byte pack message, CPU of the thread handing it over", 44)]
    for case, text, size in cases:
        name = f"BM_Direct_{case}"
        allocations = figures.ns(name, "allocations")
        per_block = " per block" if case.startswith("Block") else ""
        lines.append(f"| {text} | {spread(figures.values(name, 'cpu_time'))} | "
                     f"{allocations:.3f}{per_block} | "
                     f"{figures.ns(f'BM_Direct_Memcpy/{size}', 'cpu_time'):.1f} |")
        if case.startswith("Pack44"):
            lines.append(f"| its end pack's 20 ms wait made bare, between the messages, same clock "
                         f"| {spread(figures.values(name, 'waits_ns'))} | — | — |")
        if case == "Pack44":
            lines.append("| of the process's CPU, its threads but the handing one (swipe-end watcher, "
                         "connection worker, simulator), per message, waits included "
                         f"| {spread(figures.values(name, 'other_threads_ns'))} | — | — |")
    return lines


def store_table(figures):
    hexed = figures.ns("BM_Store_HexRoundTrip", "cpu_time")
    plain = figures.ns("BM_Store_PlainQueue", "cpu_time")
    return ["| per 512-byte message (256 held) | hex store | plain queue | ratio |",
            "|---|---:|---:|---:|",
            f"| take oldest + append | {hexed / 1e3:.2f} µs | {plain:.0f} ns | {hexed / plain:.0f}× |"]


def dispatch_table(figures):
    lines = ["| value change | bare delivery CPU µs | library CPU µs | ratio (CPU) | ratio (real) |",
             "|---|---:|---:|---:|---:|"]
    for case, text in DISPATCH_CASES:
        bare, library = f"Dispatch/{case}_Bare", f"Dispatch/{case}_Library"
        batch = figures.reps[library][0].get("batch", 64)
        cpu_ratio = figures.ns(library, "cpu_time") / figures.ns(bare, "cpu_time")
        real_ratio = figures.ns(library) / figures.ns(bare)
        lines.append(f"| {text} | {figures.ns(bare, 'cpu_time') / batch / 1e3:.2f} | "
                     f"{figures.ns(library, 'cpu_time') / batch / 1e3:.2f} | {cpu_ratio:.2f}× | "
                     f"{real_ratio:.2f}× |")
    return lines


def message_table(figures):
    lines = ["| message | platform's own CPU µs (min / median / max) "
             "| with the library CPU µs (min / median / max) | real time µs |",
             "|---|---:|---:|---:|"]
    for case, text in MESSAGE_CASES:
        group = "PackMessage" if case.startswith("Pack") else "BlockMessage"
        bare, library = f"{group}/{case}_Bare", f"{group}/{case}_Library"
        lines.append(f"| {text} | {spread(figures.values(bare, 'cpu_time'), 1e3)} | "
                     f"{spread(figures.values(library, 'cpu_time'), 1e3)} | "
                     f"{figures.ns(library) / 1e3:.0f} |")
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
    lines = ["| idle connection | seconds | process CPU ms | % of one core | goal < 0.01 % |",
             "|---|---:|---:|---:|---|"]
    for idle in probe["idles"]:
        percent = idle["percent_of_core"]
        lines.append(f"| {idle['state']} | {idle['seconds']:.1f} | {idle['cpu_ms']:.2f} | "
                     f"{percent:.4f} | "
                     f"{verdict(percent < IDLE_GOAL_PERCENT, f'{factor(percent / IDLE_GOAL_PERCENT)}× over')} |")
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


def document(figures, probe, command, runlength32=None):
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
        "library runs on the simulated platform. Every figure is set against a baseline measured "
        "in the same run, so the ratios hold on a busy machine better than the absolute times do; "
        "where repetitions are shown they are min / median / max. A goal is met when every "
        "repetition meets it and missed when every repetition of one of its figures misses it; "
        "when the repetitions fall on both sides the verdict is \"within noise\".",
        "",
        "## Goals",
        "",
        "The library's own figures, measured directly (next section), each beside the baseline "
        "it is taken against where it has one. A block's allocations and the block messages' CPU "
        "are the library's figure less the simulated platform's own for the same reads and "
        "acknowledgements (the baseline column), repetition by repetition. The pack message's "
        "share is its process CPU less that of its end pack's 20 ms wait made bare on the same "
        "thread between the messages (the baseline column): a timed wait has a kernel cost of its "
        "own, which on a loaded machine also leaves the message's first packs to run from cold "
        "caches.",
        "",
        *goals_table(figures, probe),
        "",
        "## The library's own cost, measured directly",
        "",
        "The benchmark's thread hands each value change to the library's value-changed callback "
        "itself, as the platform's notification thread would: no simulator thread takes part. "
        "CPU time per item (the pack message's in CPU time of the whole process, the swipe-end "
        "watcher included; its 20 ms prescribed pause is spent waiting), heap allocations per item "
        "counted by the benchmark binary's own `operator new` on the handing thread (the pack "
        "message's in the whole process, where the connection's 5 s presence poll now and then "
        "falls in), and a memcpy of the item's bytes. A pack-mode connection's first pack starts "
        "its swipe-end watcher thread, once in the connection's life; the figures are after it.",
        "",
        *direct_table(figures),
        "",
        "## Run-length decoding",
        "",
        "`DecodeRunLength` into the 8192-byte decode area over 256 varied inputs of each shape, "
        "against `memcpy` of the decoded size from the same 256 literal-heavy inputs into the same "
        "area (so that both read from the same level of the cache) and `memset` of it (ratio = "
        "decoder output rate / memcpy rate); ns per run and per literal are the whole decode's "
        "time over the input's runs or literal bytes. With AVX2 (chosen when the program runs), "
        "as on this machine.",
        "",
        *run_length_table(figures),
        "",
        *run_length_32bit_section(runlength32),
        "## Received-data store",
        "",
        "`RawDataStore` round trip (`BytesToHex` on append, `HexToBytes` on take) against copying "
        "the same bytes into and out of a plain queue.",
        "",
        *store_table(figures),
        "",
        "## Dispatch, end to end",
        "",
        "One value change from the simulated platform through `OnValueChanged` and the reader's "
        "handler to the host's data callback, against the same platform delivering it to a callback "
        "registered directly that does nothing. CPU time of the whole process (platform and library "
        "threads), per value, in batches of 64.",
        "",
        *dispatch_table(figures),
        "",
        "## Whole messages, end to end",
        "",
        "From the first notification to the host's data callback, CPU time of the whole process per "
        "message. The platform's own cost is the same exchange answered by a bare callback (for "
        "blocks: the platform read of each block and its 3-byte acknowledgement). The simulator's "
        "hand-offs between its threads dominate both figures; the direct measurement above is the "
        "library's own cost, and the two figures' spread is wider than their difference, which "
        "is therefore not shown. The pack message's real time holds the 20 ms the end pack "
        "waits for the swipe-end watcher to stop.",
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
        "the library's own cost measured directly, against baselines of the same run; min / "
        "median / max of the repetitions. The full tables are in "
        "[docs/performance.md](docs/performance.md).",
        "",
        *goals_table(figures, probe),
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
    parser.add_argument("--runlength32", help="the table of scripts/bench-32bit.sh, when it ran")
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
    try:
        runlength32 = None
        if args.runlength32:
            with open(args.runlength32) as f:
                runlength32 = f.read()
        text = document(figures, probe, args.command, runlength32)
    except KeyError as missing:  # a counter the table needs
        print(f"no figure {missing}", file=sys.stderr)
        return 1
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
