#!/usr/bin/env python3
"""Turns the suite's Google Benchmark JSON output into one table per area.

Each row is one kind of work on one input; each peer's cell holds its median
over the repetitions and its ratio to the row's baseline peer, measured in
the same run. With --plot, also draws the map's insert and look-up times
against N for every peer (needs matplotlib).

    report.py [--plot PNG] [--markdown FILE] [--machine FILE] [--goals]
              [--append TITLE=FILE ...] RESULT.json ...
"""

import argparse
import json
import re
import statistics
import sys

# Google Benchmark appends these to a run's name.
SUFFIX = re.compile(r"^(manual_time|real_time|process_time|iterations:\d+|repeats:\d+|"
                    r"min_time:.*|min_warmup_time:.*|threads:\d+)$")
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Per area: the baseline peer, the order of the peers, and what a cell shows.
# "time": ns per operation, ratio = peer / baseline (lower is better).
# "speed": MB/s, ratio = peer / baseline (higher is better).
# "count": a counter, ratio = peer / baseline (lower is better).
SECTIONS = [
    # title, row prefix, baseline, peers, metric, counter
    ("Map: time per operation, ns", "map/", "std_unordered_map",
     ["libzelk", "std_unordered_map", "absl_flat_hash_map", "std_map"], "time", None),
    ("Map: heap bytes per entry", "map/memory/", "std_unordered_map",
     ["libzelk", "std_unordered_map", "absl_flat_hash_map", "std_map"], "count",
     "heap_bytes_per_entry"),
    ("Map: allocations per new key", "map/memory/", "std_unordered_map",
     ["libzelk", "std_unordered_map", "absl_flat_hash_map", "std_map"], "count",
     "allocs_per_key"),
    ("Map: worst single set_at while loading, ns", "map/worst_set_at/", "std_unordered_map",
     ["libzelk", "std_unordered_map", "absl_flat_hash_map", "std_map"], "count", "worst_ns"),
    ("File: read every line, MB/s (ratio: speed against fgets + strlen)", "file/",
     "fgets_strlen", ["libzelk", "fgets_strlen", "ifstream_getline", "fread_64k"], "speed", None),
    ("Text: case, MB/s (ratio: speed against memcpy of the same length)", "text/to_",
     "memcpy", ["libzelk", "memcpy", "absl"], "speed", None),
    ("Text: trims, ns per call", "text/trim_", "std_find_not_of",
     ["libzelk", "std_find_not_of", "absl"], "time", None),
    ("Text: integer to decimal text, ns per call", "text/int_to_string/", "std_to_chars",
     ["libzelk", "std_to_chars", "snprintf", "std_to_string"], "time", None),
]

# The goals the map, file and text code is tuned against: (row, metric,
# comparison, bound). Ratios are libzelk's against the row's baseline.
GOALS = [
    ("map/hit/identifiers/1000", "time", "<=", 1.2),
    ("map/hit/short/1000", "time", "<=", 1.2),
    ("map/hit/identifiers/1000000", "time", "<=", 1.35),
    ("map/hit/short/1000000", "time", "<=", 2.0),
    ("map/miss/identifiers/1000000", "time", "<=", 1.7),
    ("map/miss/short/1000000", "time", "<=", 2.1),
] + [("map/insert/%s/%d" % (k, n), "time", "<=", 1.25)
     for k in ("identifiers", "short") for n in (1000, 100000, 1000000)] + [
    ("map/walk/identifiers/1000", "time", "<=", 1.1),
    ("map/walk/short/1000", "time", "<=", 1.1),
    ("map/walk/identifiers/1000000", "time", "<=", 1.6),
    ("map/walk/short/1000000", "time", "<=", 1.6),
] + [("map/memory/%s/%d" % (k, n), "heap_bytes_per_entry", "<=", 0.75)
     for k in ("identifiers", "short") for n in (1000, 100000, 1000000)] + [
    ("map/worst_set_at/identifiers/1000000", "worst_ns", "<=", 0.1),
    ("map/worst_set_at/short/1000000", "worst_ns", "<=", 0.1),
    ("file/read_lines/60B/200MB", "speed", ">=", 1.0),
    ("file/read_lines/3000B/200MB", "speed", ">=", 0.85),
    ("text/to_lower/1MiB", "speed", ">=", 0.3),
    ("text/to_upper/1MiB", "speed", ">=", 0.3),
    ("text/int_to_string/mixed", "time", "<=", 1.2),
]


def split_name(run_name):
    parts = run_name.split("/")
    while parts and SUFFIX.match(parts[-1]):
        parts.pop()
    return "/".join(parts[:-1]), parts[-1]


def load_runs(paths):
    """{(row, peer): {"time": ns/op, "speed": MB/s, counter: value}}, medians."""
    medians = {}
    spreads = {}
    samples = {}
    errors = []
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            row, peer = split_name(b.get("run_name", b["name"]))
            if b.get("error_occurred"):
                errors.append("%s/%s: %s" % (row, peer, b.get("error_message", "error")))
                continue
            is_aggregate = b.get("run_type") == "aggregate"
            if is_aggregate and b.get("aggregate_name") == "cv":
                # Spread of the repetitions: stddev / mean of the time, or of
                # the row's counter.
                spreads[(row, peer)] = {k: b[k] for k in ("real_time", "worst_ns") if k in b}
                continue
            if is_aggregate and b.get("aggregate_name") != "median":
                continue
            values = {}
            if "real_time" in b:
                ns = b["real_time"] * TO_NS[b.get("time_unit", "ns")]
                values["time"] = ns / (b.get("ops") or 1.0)
            if "bytes_per_second" in b:
                values["speed"] = b["bytes_per_second"] / 1e6
            for counter in ("heap_bytes_per_entry", "allocs_per_key", "allocations", "worst_ns"):
                if counter in b:
                    values[counter] = b[counter]
            if is_aggregate:
                medians[(row, peer)] = values
            else:
                samples.setdefault((row, peer), []).append(values)
    runs = dict(medians)
    for key, values in samples.items():
        if key in runs:
            continue
        runs[key] = {m: statistics.median(v[m] for v in values if m in v)
                     for m in values[0]}
    for key, spread in spreads.items():
        if key in runs:
            runs[key]["cv"] = spread.get("worst_ns", spread.get("real_time"))
    return runs, errors


NOISY = 0.10  # a coefficient of variation above this marks a cell


def fmt(value):
    if value >= 1000:
        return "{:,.0f}".format(value)
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.3g" % value if value < 1.01 or value != int(value) else "%.0f" % value


def fmt_ratio(r):
    return "%.2f" % r if r >= 0.095 else "%.2g" % r


def sort_key(row):
    """Natural order: '60B' before '3000B', '16B' before '1KiB' before '1MiB'."""
    scale = {"KiB": 1024, "MiB": 1024 * 1024}
    key = []
    for part in row.split("/"):
        m = re.match(r"^(\d+)(B|KiB|MiB|MB)?$", part)
        if m:
            key.append((0, int(m.group(1)) * scale.get(m.group(2), 1), ""))
        else:
            key.append((1, 0, part))
    return key


WORK_ORDER = ["insert", "hit", "miss", "replace", "walk"]


def map_row_key(row):
    parts = row.split("/")
    work = WORK_ORDER.index(parts[1]) if parts[1] in WORK_ORDER else len(WORK_ORDER)
    return (work, parts[2], int(parts[3]) if parts[3].isdigit() else 0)


def section_rows(runs, prefix, metric, counter):
    key = counter or metric
    rows = sorted({row for (row, _peer), v in runs.items()
                   if row.startswith(prefix) and key in v})
    if prefix == "map/" and metric == "time":
        rows = [r for r in rows if r.split("/")[1] in WORK_ORDER]
        rows.sort(key=map_row_key)
    else:
        rows.sort(key=sort_key)
    return rows


def ratio(runs, row, peer, baseline, key):
    mine = runs.get((row, peer), {}).get(key)
    base = runs.get((row, baseline), {}).get(key)
    if mine is None or not base:
        return None
    return mine / base


def tables(runs):
    out = []
    for title, prefix, baseline, peers, metric, counter in SECTIONS:
        key = counter or metric
        rows = section_rows(runs, prefix, metric, counter)
        if not rows:
            continue
        out.append("### " + title + "\n")
        out.append("| row | " + " | ".join(peers) + " |")
        out.append("|---|" + "---:|" * len(peers))
        for row in rows:
            cells = []
            for peer in peers:
                value = runs.get((row, peer), {}).get(key)
                if value is None:
                    cells.append("")
                    continue
                r = ratio(runs, row, peer, baseline, key)
                noisy = (runs[(row, peer)].get("cv") or 0) > NOISY or (
                    peer != baseline and (runs.get((row, baseline), {}).get("cv") or 0) > NOISY)
                cells.append(fmt(value) + (" (%sx)" % fmt_ratio(r) if r is not None else "")
                             + (" ~" if noisy and counter != "heap_bytes_per_entry"
                                and counter != "allocs_per_key" else ""))
            shown = row[len("map/"):] if row.startswith("map/") else row
            if counter:
                shown = "/".join(shown.split("/")[1:]) if shown.startswith(("memory/",
                                                                           "worst_set_at/")) else shown
            out.append("| " + shown + " | " + " | ".join(cells) + " |")
        out.append("")
    return "\n".join(out)


def goals(runs):
    out = ["### libzelk against its goals\n", "| row | measure | ratio | goal | |",
           "|---|---|---:|---:|---|"]
    baselines = {prefix: base for _t, prefix, base, _p, _m, _c in SECTIONS}
    for row, key, op, bound in GOALS:
        prefix = max((p for p in baselines if row.startswith(p)), key=len)
        r = ratio(runs, row, "libzelk", baselines[prefix], key)
        if r is None:
            continue
        met = r <= bound if op == "<=" else r >= bound
        out.append("| %s | %s | %sx | %s %.2fx | %s |" % (row, key, fmt_ratio(r), op, bound,
                                                          "met" if met else "**missed**"))
    for (row, peer), v in sorted(runs.items(), key=lambda item: sort_key(item[0][0])):
        if peer != "libzelk" or "allocs_per_key" not in v:
            continue
        n = int(row.split("/")[-1])
        extra = int(round(v["allocations"] - n))
        out.append("| %s | allocations per new key | %.6f | = 1 | %s |"
                   % (row, v["allocs_per_key"],
                      "met" if extra == 0 else "**missed**: N + %d allocations" % extra))
    out.append("")
    return "\n".join(out)


KIND_LABELS = {"identifiers": "identifiers (6-32 bytes)", "short": "short keys (3-8 bytes)"}


def plot(runs, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("report.py: matplotlib is missing, no plot drawn", file=sys.stderr)
        return False
    peers = SECTIONS[0][3]
    kinds = ["identifiers", "short"]
    works = [("insert", "insert N new keys"), ("hit", "look_up, stored key in other case")]
    fig, axes = plt.subplots(len(works), len(kinds), figsize=(11, 8), squeeze=False)
    for i, (work, label) in enumerate(works):
        for j, kind in enumerate(kinds):
            ax = axes[i][j]
            for peer in peers:
                points = sorted((int(row.split("/")[3]), v["time"])
                                for (row, p), v in runs.items()
                                if p == peer and row.startswith("map/%s/%s/" % (work, kind))
                                and "time" in v)
                if points:
                    ax.plot([n for n, _ in points], [t for _, t in points], marker="o",
                            label=peer, linewidth=2 if peer == "libzelk" else 1.2)
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_title("%s, %s" % (label, KIND_LABELS[kind]))
            ax.set_xlabel("N, keys in the map")
            ax.set_ylabel("ns per operation (median)")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend(fontsize=8)
    fig.suptitle("libzelk map against its peers, same caseless hash and equality")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", nargs="+", help="Google Benchmark JSON files")
    parser.add_argument("--plot", help="write the map scaling plot to this PNG")
    parser.add_argument("--markdown", help="also write the report to this file")
    parser.add_argument("--machine", help="a text file describing the machine, shown first")
    parser.add_argument("--goals", action="store_true", help="check libzelk against its goals")
    parser.add_argument("--append", action="append", default=[], metavar="TITLE=FILE",
                        help="append FILE verbatim under the heading TITLE")
    args = parser.parse_args()

    runs, errors = load_runs(args.results)
    parts = []
    if args.machine:
        with open(args.machine) as f:
            parts.append("Machine: " + " ".join(f.read().split()) + "\n")
    parts.append("Medians over the repetitions of one run; in brackets the ratio to the "
                 "row's baseline peer (the second column). A ~ marks a cell whose repetitions, "
                 "or the baseline's, spread by more than %d%% (coefficient of variation).\n"
                 % round(NOISY * 100))
    parts.append(tables(runs))
    if args.goals:
        parts.append(goals(runs))
    for item in args.append:
        title, _, path = item.partition("=")
        with open(path) as f:
            parts.append("### " + title + "\n\n```\n" + f.read().rstrip() + "\n```\n")
    if errors:
        parts.append("### Rows that failed\n\n" + "\n".join("- " + e for e in errors) + "\n")
    report = "\n".join(parts)
    print(report)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(report)
    if args.plot and plot(runs, args.plot):
        print("plot: " + args.plot)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
