#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark's one report: every table and plot from one run of scripts/bench.

The map harness's TSV figures (map_harness.cpp --out) give the goals table
(libzelk / std::unordered_map, medians of paired per-round ratios, on every
architecture given), every peer's figures, the flood tables and the
inventory table; the Google Benchmark JSON files give the file and text
tables; callgrind dumps of the harness's --callgrind passes give the counts
per operation, written to --callgrind-markdown. With --plot and --flood-plot
it draws the map's insert and look-up times against N and the flood ratios
(needs matplotlib, imported only then). --check fails unless every table the
inputs should give is there, for the smoke test.

    report.py [--markdown FILE] [--machine FILE] [--plot PNG] [--flood-plot PNG]
              [--callgrind-markdown FILE] [--check]
              RESULT.json|HARNESS.tsv|callgrind.out.* ...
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
    ("File: read every line, MB/s (ratio: speed against fgets + strlen)", "file/",
     "fgets_strlen", ["libzelk", "fgets_strlen", "ifstream_getline", "fread_64k"], "speed", None),
    ("Text: case, MB/s (ratio: speed against memcpy of the same length)", "text/to_",
     "memcpy", ["libzelk", "memcpy", "absl"], "speed", None),
    ("Text: trims, ns per call", "text/trim_", "std_find_not_of",
     ["libzelk", "std_find_not_of", "absl"], "time", None),
    ("Text: integer to decimal text, ns per call", "text/int_to_string/", "std_to_chars",
     ["libzelk", "std_to_chars", "snprintf", "std_to_string"], "time", None),
]

# The goals the file and text code is tuned against: (row, metric,
# comparison, bound). Ratios are libzelk's against the row's baseline. The
# map's goals are checked on the harness's paired figures (HARNESS_GOALS).
GOALS = [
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


def section_rows(runs, prefix, metric, counter):
    key = counter or metric
    rows = sorted({row for (row, _peer), v in runs.items()
                   if row.startswith(prefix) and key in v})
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
                             + (" ~" if noisy else ""))
            out.append("| " + row + " | " + " | ".join(cells) + " |")
        out.append("")
    return "\n".join(out)


def goals(runs):
    out = ["### File and text against their goals\n", "| row | measure | ratio | goal | |",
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
    if len(out) == 3:
        return ""
    out.append("")
    return "\n".join(out)


KIND_LABELS = {"identifiers": "identifiers (6-32 bytes)", "short": "short keys (3-8 bytes)"}


def pyplot():
    """matplotlib's pyplot, drawing to files; None when matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("report.py: matplotlib is missing, no plot drawn", file=sys.stderr)
        return None
    return plt


def plot(figures, path):
    """The map's insert and hit times against N for every peer, from the
    harness's figures on x86-64 (or the first architecture given)."""
    arches = [a for a in ("x86-64", "i386") if a in figures] or sorted(figures)
    rows = [r for r in figures[arches[0]] if r[0] == "goal"] if arches else []
    if not rows:
        return False
    plt = pyplot()
    if plt is None:
        return False
    peers = []
    for r in rows:
        if r[4] not in peers and r[4] != "std_unordered_map_called":
            peers.append(r[4])
    kinds = ["identifiers", "short"]
    works = [("insert", "insert N new keys"), ("hit", "look_up, stored key in other case")]
    fig, axes = plt.subplots(len(works), len(kinds), figsize=(11, 8), squeeze=False)
    for i, (work, label) in enumerate(works):
        for j, kind in enumerate(kinds):
            ax = axes[i][j]
            for peer in peers:
                points = sorted((r[3], r[5]) for r in rows
                                if r[1] == work and r[2] == kind and r[4] == peer)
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
    fig.suptitle("libzelk map against its peers, same caseless hash and equality (%s)"
                 % arches[0])
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    return True

# ------------------------------------------------------------------ harness
# The map harness's figures (map_harness.cpp --out): lines of section, work,
# key set, N, peer, value, ratio; the ratio is the median of the per-round
# ratios to the section's baseline (std_unordered_map for goal and memory
# rows, ordinary names of the same peer and order for flood rows, the
# ordinary file for inventory rows).

ARCH_OF_BITS = {"64": "x86-64", "32": "i386"}


def load_harness(paths):
    """{arch: [(section, work, keys, n, peer, value, ratio)]}, and how many runs
    of the goals section each arch's figures come from. A figure given by
    several runs (files) is the median of their values and of their ratios."""
    given = {}
    goal_runs = {}
    for path in paths:
        arch = None
        counted = False
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if parts[0] == "# bits":
                    arch = ARCH_OF_BITS.get(parts[1], parts[1] + "-bit")
                    given.setdefault(arch, {})
                    counted = False
                    continue
                if len(parts) != 7 or arch is None:
                    continue
                section, work, keys, n, peer, value, r = parts
                if section == "goal" and not counted:
                    goal_runs[arch] = goal_runs.get(arch, 0) + 1
                    counted = True
                given[arch].setdefault((section, work, keys, int(n), peer), []).append(
                    (float(value), float(r)))
    figures = {arch: [key + (statistics.median(v for v, _ in got),
                             statistics.median(r for _, r in got))
                      for key, got in rows.items()]
               for arch, rows in given.items()}
    return figures, goal_runs


def harness_index(rows):
    return {(sec, work, keys, n, peer): (value, r) for sec, work, keys, n, peer, value, r in rows}


# The table the map is tuned against, at N = 100,000 unless said: (label,
# section, work, key set, N, bound as a ratio to std_unordered_map, or None).
HARNESS_GOALS = [
    ("insert, identifiers", "goal", "insert", "identifiers", 100000, 1.35),
    ("insert, short keys", "goal", "insert", "short", 100000, 1.35),
    ("look_up hit, identifiers", "goal", "hit", "identifiers", 100000, 1.3),
    ("look_up hit, short keys", "goal", "hit", "short", 100000, 1.75),
    ("look_up miss, identifiers", "goal", "miss", "identifiers", 100000, 0.5),
    ("look_up miss, short keys", "goal", "miss", "short", 100000, 0.7),
    ("walk of 1,000 entries (key copied out), identifiers", "goal", "walk", "identifiers", 1000,
     1.2),
    ("walk of 1,000 entries (key copied out), short keys", "goal", "walk", "short", 1000, 1.2),
    ("heap bytes per entry, identifiers", "memory", "heap_bytes_per_entry", "identifiers", 100000,
     0.75),
    ("heap bytes per entry, short keys", "memory", "heap_bytes_per_entry", "short", 100000, 0.75),
]


# The targets at the sizes where hosts mostly live, and on the real key sets
# (real_keys.h, whose N is what the machine gives): (work, peer, bound), the
# bound a ratio of libzelk to that peer.
SMALL_SIZES = [1000, 10000]
SMALL_GOALS = [("insert", "std_unordered_map", 1.1), ("hit", "std_unordered_map", 1.0),
               ("hit", "absl_node_hash_map", 1.2), ("miss", "std_unordered_map", 0.7),
               ("hit", "boost_unordered_flat_map", None)]
REAL_SETS = [("words", "words"), ("header_identifiers", "identifiers from the system headers"),
             ("package_paths", "paths from the package database")]
REAL_GOALS = [("insert", "std_unordered_map", 1.1), ("hit", "std_unordered_map", 1.0),
              ("hit", "absl_node_hash_map", None), ("miss", "std_unordered_map", None)]
PEER_LABELS = {"std_unordered_map": "std::unordered_map", "absl_node_hash_map":
               "absl::node_hash_map", "boost_unordered_flat_map": "boost::unordered_flat_map"}


def goal_cell(index, section, work, keys, n, bound, peer="std_unordered_map"):
    """libzelk's ratio to `peer`: its own per-round median against
    std_unordered_map, over the peer's (the two medians' ratio) for another."""
    got = index.get((section, work, keys, n, "libzelk"))
    if got is None:
        return ""
    ratio = got[1]
    if peer != "std_unordered_map":
        theirs = index.get((section, work, keys, n, peer))
        if theirs is None or not theirs[1]:
            return ""
        ratio = got[1] / theirs[1]
    cell = fmt_ratio(ratio) + "x"
    if bound is not None and ratio > bound:
        cell += " **missed**"
    return cell


def real_set_size(indexes, keys):
    sizes = {r for index in indexes.values() for (sec, work, k, r, peer) in index
             if sec == "goal" and k == keys}
    return max(sizes) if sizes else None


def harness_goals(figures, goal_runs):
    arches = [a for a in ("x86-64", "i386") if a in figures] + \
        sorted(a for a in figures if a not in ("x86-64", "i386"))
    if not any(r[0] in ("goal", "memory") for a in arches for r in figures[a]):
        return ""
    indexes = {a: harness_index(figures[a]) for a in arches}
    runs = sorted({goal_runs.get(a, 1) for a in arches})
    over_runs = "" if runs == [1] else (
        ", and of that over %s runs of the harness, each a process of its own"
        % " or ".join(str(r) for r in runs))
    out = ["### The map against std::unordered_map: the goals table\n",
           "libzelk / std_unordered_map, each the median of the per-round ratios of paired passes"
           "%s (map harness; the peer has the best form of the same hash and equality). "
           "**missed** marks a ratio above its target.\n" % over_runs,
           "| work | N | " + " | ".join(arches) + " | target |",
           "|---|---:|" + "---:|" * len(arches) + "---:|"]
    for label, section, work, keys, n, bound in HARNESS_GOALS:
        cells = [goal_cell(indexes[a], section, work, keys, n, bound) for a in arches]
        out.append("| %s | %s | %s | <= %.2fx |" % (label, "{:,}".format(n), " | ".join(cells),
                                                     bound))
    # Where hosts mostly live: 1,000 and 10,000 keys, against three peers.
    for n in SMALL_SIZES:
        for work, peer, bound in SMALL_GOALS:
            for keys in ("identifiers", "short"):
                cells = [goal_cell(indexes[a], "goal", work, keys, n, bound, peer) for a in arches]
                if not any(cells):
                    continue
                out.append("| %s / %s, %s | %s | %s | %s |" % (
                    work if work == "insert" else "look_up " + work, PEER_LABELS[peer],
                    "short keys" if keys == "short" else keys, "{:,}".format(n),
                    " | ".join(cells), "" if bound is None else "<= %.2fx" % bound))
    # The real key sets: half of each stored, N as the machine gives it.
    for keys, label in REAL_SETS:
        sizes = {a: real_set_size({a: indexes[a]}, keys) for a in arches}
        if not any(sizes.values()):
            continue
        n_text = " / ".join("{:,}".format(sizes[a]) for a in arches if sizes[a])
        for work, peer, bound in REAL_GOALS:
            cells = [goal_cell(indexes[a], "goal", work, keys, sizes[a], bound, peer)
                     if sizes[a] else "" for a in arches]
            if not any(cells):
                continue
            out.append("| %s / %s, %s | %s | %s | %s |" % (
                work if work == "insert" else "look_up " + work, PEER_LABELS[peer], label,
                n_text, " | ".join(cells), "" if bound is None else "<= %.2fx" % bound))
        cells = [goal_cell(indexes[a], "memory", "heap_bytes_per_entry", keys, sizes[a], None)
                 if sizes[a] else "" for a in arches]
        out.append("| heap bytes per entry / std::unordered_map, %s | %s | %s | |" % (
            label, n_text, " | ".join(cells)))
    # The walk's shape: std_unordered_map walked, like libzelk, through a call
    # per entry into a shared object with its position kept between calls;
    # then libzelk against that walk (the ratio of the two medians).
    for keys in ("identifiers", "short"):
        shape, against = [], []
        for a in arches:
            called = indexes[a].get(("goal", "walk", keys, 1000, "std_unordered_map_called"))
            ours = indexes[a].get(("goal", "walk", keys, 1000, "libzelk"))
            shape.append("" if called is None else fmt_ratio(called[1]) + "x")
            against.append("" if called is None or ours is None
                           else fmt_ratio(ours[1] / called[1]) + "x")
        label = "short keys" if keys == "short" else keys
        if any(shape):
            out.append("| for comparison: std_unordered_map's own walk through a call per "
                       "entry into a shared object, %s | 1,000 | %s | |"
                       % (label, " | ".join(shape)))
            out.append("| for comparison: libzelk / that walk, %s | 1,000 | %s | |"
                       % (label, " | ".join(against)))
    # Allocations: libzelk's own counts, exactly 1 per new key and 0 per look_up.
    for work, label, want in (("allocations_per_new_key", "allocations per new key", 1.0),
                              ("allocations_per_look_up", "allocations per look_up", 0.0)):
        for keys in ("identifiers", "short"):
            cells = []
            for a in arches:
                got = indexes[a].get(("memory", work, keys, 100000, "libzelk"))
                if got is None:
                    cells.append("")
                    continue
                extra = round(got[0] * 100000 - want * 100000)
                cells.append("%.5f%s" % (got[0], "" if extra == 0 else " (%+d)" % extra))
            out.append("| %s, %s | 100,000 | %s | %g |" % (label, "short keys" if keys == "short"
                                                           else keys, " | ".join(cells), want))
    # The same work at the other sizes: no target but "not slower than before".
    sizes = sorted({r[3] for a in arches for r in figures[a] if r[0] == "goal"
                    and r[1] in ("insert", "hit", "miss") and r[2] in ("identifiers", "short")})
    for n in sizes:
        if n == 100000:
            continue
        for work in ("insert", "hit", "miss"):
            for keys in ("identifiers", "short"):
                cells = [goal_cell(indexes[a], "goal", work, keys, n, None) for a in arches]
                out.append("| %s, %s | %s | %s | |" % (work if work == "insert" else
                                                        "look_up " + work,
                                                        "short keys" if keys == "short" else keys,
                                                        "{:,}".format(n), " | ".join(cells)))
        for keys in ("identifiers", "short"):
            cells = [goal_cell(indexes[a], "memory", "heap_bytes_per_entry", keys, n, None)
                     for a in arches]
            out.append("| heap bytes per entry, %s | %s | %s | |" % (
                "short keys" if keys == "short" else keys, "{:,}".format(n), " | ".join(cells)))
    out.append("")
    # Every peer's figures, per architecture.
    for a in arches:
        rows = [r for r in figures[a] if r[0] in ("goal", "memory")]
        peers = []
        for r in rows:
            if r[4] not in peers:
                peers.append(r[4])
        keys_seen = []
        for r in rows:
            if (r[0], r[1], r[2], r[3]) not in keys_seen:
                keys_seen.append((r[0], r[1], r[2], r[3]))
        index = indexes[a]
        out.append("### Map harness, %s: every peer\n" % a)
        out.append("ns per operation (worst_set_at: ns of the slowest single call while "
                   "loading), or the count named, with the median of the per-round ratios to "
                   "std_unordered_map in brackets.\n")
        out.append("| work | keys | N | " + " | ".join(peers) + " |")
        out.append("|---|---|---:|" + "---:|" * len(peers))
        order = {"insert": 0, "hit": 1, "miss": 2, "replace": 3, "walk": 4, "worst_set_at": 5,
                 "heap_bytes_per_entry": 6, "allocations_per_new_key": 7,
                 "allocations_per_look_up": 8}
        keys_seen.sort(key=lambda k: (order.get(k[1], 9), k[2], k[3]))
        for sec, work, keys, n in keys_seen:
            cells = []
            for peer in peers:
                got = index.get((sec, work, keys, n, peer))
                if got is None:
                    cells.append("")
                elif work == "allocations_per_look_up":
                    cells.append("%.4g" % got[0])
                elif work == "allocations_per_new_key":
                    cells.append("%.4f" % got[0])
                else:
                    cells.append("%s (%sx)" % (fmt(got[0]), fmt_ratio(got[1])))
            out.append("| %s | %s | %s | %s |" % (work, keys, "{:,}".format(n), " | ".join(cells)))
        out.append("")
    return "\n".join(out)


FLOOD_ORDERS = ["shuffled", "ascending", "descending"]
FLOOD_LABELS = {"one_hash": "names of one hash", "low16": "names sharing the low 16 bits of "
                "their hash", "ordinary": "ordinary names"}


def flood_columns(rows):
    peers = []
    for r in rows:
        if r[4] not in peers:
            peers.append(r[4])
    return [(p, o) for p in peers for o in FLOOD_ORDERS]


def flood_tables(figures):
    out = []
    for arch in [a for a in ("x86-64", "i386") if a in figures]:
        rows = [r for r in figures[arch] if r[0] == "flood"]
        if not rows:
            continue
        stopped = {(r[1].split("/")[1], r[2], r[4]): r[3] for r in figures[arch]
                   if r[0] == "flood-stopped"}
        index = {(r[1].split("/")[1], r[2], r[3], r[4]): (r[5], r[6]) for r in rows}
        contenders = flood_columns(rows)
        sizes = sorted({r[3] for r in rows})
        steps = [n for n in sizes if 2 * n in sizes]

        def head(labels):
            return ["| peer, order | " + " | ".join(labels) + " |",
                    "|---|" + "---:|" * len(labels)]

        out.append("### Flood, %s: store + look_up per name against ordinary names\n" % arch)
        out.append("Each cell: the median of the per-round ratios of a set's time per name (store "
                   "every name into an empty map, then look each up once) to ordinary names of "
                   "the same length (34 bytes), for the same peer and store order. A `-` marks a "
                   "size past which that contender stopped: its next pass would have taken "
                   "over the budget. Target for libzelk at 2^16 names: <= 3x.\n")
        labels = ["2^%d" % (n.bit_length() - 1) for n in sizes]
        for flood_set in ("one_hash", "low16"):
            out.append("%s:\n" % FLOOD_LABELS[flood_set].capitalize())
            out.extend(head(labels))
            for p, o in contenders:
                cells = []
                for n in sizes:
                    got = index.get((o, flood_set, n, p))
                    if got is None:
                        cells.append("-" if (o, flood_set, p) in stopped else "")
                        continue
                    cell = fmt_ratio(got[1]) + "x"
                    if p == "libzelk" and n == 65536 and got[1] > 3:
                        cell += " **missed**"
                    cells.append(cell)
                out.append("| %s, %s | %s |" % (p, o, " | ".join(cells)))
            out.append("")
        out.append("Ordinary names, ns per name (store + look_up):\n")
        out.extend(head(labels))
        for p, o in contenders:
            cells = [fmt(index[(o, "ordinary", n, p)][0]) if (o, "ordinary", n, p) in index
                     else "" for n in sizes]
            out.append("| %s, %s | %s |" % (p, o, " | ".join(cells)))
        out.append("")
        out.append("The cost of doubling n: (time of 2n names / time of n names) for the set, "
                   "divided by the same for ordinary names (1.00: doubling costs what it costs "
                   "ordinary names). Target for libzelk: <= 1.1x.\n")
        step_labels = ["2^%d to 2^%d" % (n.bit_length() - 1, n.bit_length()) for n in steps]
        for flood_set in ("one_hash", "low16"):
            out.append("%s:\n" % FLOOD_LABELS[flood_set].capitalize())
            out.extend(head(step_labels))
            for p, o in contenders:
                cells = []
                for n in steps:
                    a = index.get((o, flood_set, n, p))
                    b = index.get((o, flood_set, 2 * n, p))
                    oa = index.get((o, "ordinary", n, p))
                    ob = index.get((o, "ordinary", 2 * n, p))
                    if None in (a, b, oa, ob) or not a[0] or not oa[0] or not ob[0]:
                        cells.append("")
                        continue
                    r = (b[0] / a[0]) / (ob[0] / oa[0])
                    cell = fmt_ratio(r) + "x"
                    if p == "libzelk" and r > 1.1:
                        cell += " **missed**"
                    cells.append(cell)
                out.append("| %s, %s | %s |" % (p, o, " | ".join(cells)))
            out.append("")
    return "\n".join(out)


def inventory_table(figures):
    arches = [a for a in ("x86-64", "i386") if a in figures
              and any(r[0].startswith("inventory") for r in figures[a])]
    if not arches:
        return ""
    out = ["### The inventory example on a crafted file\n",
           "examples/inventory reading a file of eight-byte names, one `name=` line each "
           "(%s names, %s bytes): ordinary names, and names of one hash stored shuffled and "
           "sorted. Seconds per run (median over paired rounds after a warm round; a run over "
           "the budget is run once; one still going at the limit is killed and shown as `>`) and the "
           "ratio to the ordinary file. Target: within 3x.\n"
           % tuple("{:,}".format(v) for v in (
               next(r[3] for a in arches for r in figures[a] if r[0].startswith("inventory")),
               10 * next(r[3] for a in arches for r in figures[a]
                         if r[0].startswith("inventory")))),
           "| file | " + " | ".join(arches) + " |", "|---|" + "---:|" * len(arches)]
    index = {a: {r[2]: (r[5], r[6], r[0] == "inventory-cut") for r in figures[a]
                 if r[0].startswith("inventory")} for a in arches}
    for name in ("ordinary", "one_hash_shuffled", "one_hash_sorted"):
        cells = []
        for a in arches:
            got = index[a].get(name)
            if got is None:
                cells.append("")
                continue
            cells.append("%s%.3f s (%s%sx)%s" % ("> " if got[2] else "", got[0],
                                                "> " if got[2] else "", fmt_ratio(got[1]),
                                                " **missed**" if got[1] > 3 else ""))
        out.append("| %s | %s |" % (name, " | ".join(cells)))
    out.append("")
    return "\n".join(out)


def flood_plot(figures, path):
    arches = [a for a in ("x86-64", "i386") if a in figures
              and any(r[0] == "flood" for r in figures[a])]
    if not arches:
        return False
    plt = pyplot()
    if plt is None:
        return False
    sets = ["one_hash", "low16", "ordinary"]
    fig, axes = plt.subplots(len(arches), len(sets), figsize=(15, 4.8 * len(arches)),
                             squeeze=False)
    styles = {"shuffled": "-", "ascending": "--", "descending": ":"}
    for i, arch in enumerate(arches):
        rows = [r for r in figures[arch] if r[0] == "flood"]
        peers = []
        for r in rows:
            if r[4] not in peers:
                peers.append(r[4])
        for j, flood_set in enumerate(sets):
            ax = axes[i][j]
            for k, peer in enumerate(peers):
                for order in FLOOD_ORDERS:
                    points = sorted((r[3], r[6] if flood_set != "ordinary" else r[5])
                                    for r in rows if r[2] == flood_set and r[4] == peer
                                    and r[1].endswith("/" + order))
                    if points:
                        ax.plot([n for n, _ in points], [v for _, v in points],
                                linestyle=styles[order], marker="o", markersize=3,
                                color="C%d" % k, label="%s, %s" % (peer, order),
                                linewidth=2 if peer == "libzelk" else 1.2)
            ax.set_xscale("log", base=2)
            ax.set_yscale("log")
            ax.set_title("%s: %s" % (arch, FLOOD_LABELS[flood_set]))
            ax.set_xlabel("n, names stored")
            ax.set_ylabel("ns per name" if flood_set == "ordinary"
                          else "time per name / ordinary names")
            if flood_set != "ordinary":
                ax.axhline(3, color="grey", linewidth=0.8, linestyle="-.")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend(fontsize=6)
    fig.suptitle("Store + look_up per name under crafted names, against ordinary names "
                 "of the same length")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    return True


# ---------------------------------------------------------------- callgrind
# The harness's --callgrind passes under valgrind: each dump holds one pass
# named <work>/<key set>/<N>/<peer>, N operations long. Counts are of
# simulated caches, so they do not move with the load of the machine, as
# timings at 100,000 keys do.

CALLGRIND_BASELINE = "std_unordered_map"
CALLGRIND_PEERS = ["libzelk", "std_unordered_map", "absl_flat_hash_map", "absl_node_hash_map",
                   "boost_unordered_flat_map", "std_map"]
# column title, events summed
CALLGRIND_MEASURES = [("instructions", ["Ir"]), ("D1 misses", ["D1mr", "D1mw"]),
                      ("LL misses", ["DLmr", "DLmw"])]


def read_dump(path):
    label = None
    events = None
    totals = None
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("desc: Trigger: Client Request:"):
                label = line[len("desc: Trigger: Client Request:"):].strip()
            elif line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith(("summary:", "totals:")) and events:
                totals = [int(x) for x in line.split()[1:]]
    if not label or not events or not totals or not re.match(r"^\w+/\w+/\d+/\w+$", label):
        return None
    return label, dict(zip(events, totals))


def callgrind_tables(paths):
    """Instructions, D1 and last-level misses per operation, with ratios to
    std_unordered_map; empty when no dump is labelled."""
    counts = {}
    for path in paths:
        dump = read_dump(path)
        if dump:
            label, totals = dump
            work, kind, n, peer = label.split("/")
            counts[(work, kind, int(n), peer)] = {
                title: sum(totals.get(e, 0) for e in names) / int(n)
                for title, names in CALLGRIND_MEASURES}
    if not counts:
        return ""
    lines = []
    works = ["insert", "hit", "miss"]
    for title, _ in CALLGRIND_MEASURES:
        lines.append("### %s per operation (ratio to %s)\n" % (title[0].upper() + title[1:],
                                                             CALLGRIND_BASELINE))
        peers = [p for p in CALLGRIND_PEERS if any(k[3] == p for k in counts)]
        lines.append("| row | " + " | ".join(peers) + " |")
        lines.append("|---|" + "---:|" * len(peers))
        rows = sorted({k[:3] for k in counts},
                      key=lambda r: (works.index(r[0]) if r[0] in works else 9, r[1], r[2]))
        for row in rows:
            base = counts.get(row + (CALLGRIND_BASELINE,), {}).get(title)
            cells = []
            for peer in peers:
                value = counts.get(row + (peer,), {}).get(title)
                if value is None:
                    cells.append("")
                elif base:
                    cells.append("%.1f (%.2fx)" % (value, value / base))
                else:
                    cells.append("%.1f" % value)
            lines.append("| %s/%s/%d | %s |" % (row + (" | ".join(cells),)))
        lines.append("")
    return "\n".join(lines)


# What the harness's goals section measures, every one a row of the
# every-peer table.
GOAL_WORKS = ["insert", "hit", "miss", "replace", "walk", "worst_set_at"]
MEMORY_WORKS = ["heap_bytes_per_entry", "allocations_per_new_key", "allocations_per_look_up"]


def missing_tables(report, figures, runs, callgrind):
    """The headings the inputs should have given and the report lacks."""
    want = []
    for arch, rows in figures.items():
        sections = {r[0] for r in rows}
        works = {r[1] for r in rows if r[0] == "goal"}
        if "goal" in sections:
            want.append("### The map against std::unordered_map: the goals table")
            want.append("### Map harness, %s: every peer" % arch)
            memory = {r[1] for r in rows if r[0] == "memory"}
            want.extend("| %s | " % w for w in GOAL_WORKS if w not in works)
            want.extend("| %s | " % w for w in MEMORY_WORKS if w not in memory)
        if "flood" in sections:
            want.append("### Flood, %s:" % arch)
        if any(s.startswith("inventory") for s in sections):
            want.append("### The inventory example on a crafted file")
    if runs:
        want.extend(["### File: read every line", "### Text: case", "### Text: trims",
                     "### Text: integer to decimal text", "### File and text against their goals"])
    if callgrind:
        want.append("### Instructions per operation")
    return [w for w in want if w not in report]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", nargs="+",
                        help="Google Benchmark JSON files, map harness TSV files (--out) and "
                        "callgrind dumps of its --callgrind passes")
    parser.add_argument("--plot", help="write the map scaling plot to this PNG")
    parser.add_argument("--flood-plot", help="write the flood plot to this PNG")
    parser.add_argument("--markdown", help="also write the report to this file")
    parser.add_argument("--callgrind-markdown",
                        help="write the callgrind counts to this file, linked from the report")
    parser.add_argument("--machine", help="a text file describing the machine, shown first")
    parser.add_argument("--check", action="store_true",
                        help="fail unless every table the inputs should give is there")
    args = parser.parse_args()

    def is_dump(path):
        return path.rsplit("/", 1)[-1].startswith("callgrind.out")

    runs, errors = load_runs([p for p in args.results if p.endswith(".json")])
    figures, goal_runs = load_harness([p for p in args.results if p.endswith(".tsv")])
    callgrind = callgrind_tables([p for p in args.results if is_dump(p)])
    parts = []
    if args.machine:
        with open(args.machine) as f:
            parts.append("Machine: " + " ".join(f.read().split()) + "\n")
    if callgrind and args.callgrind_markdown:
        name = args.callgrind_markdown.rsplit("/", 1)[-1]
        parts.append("Instructions and simulated cache misses per map operation: [%s](%s)\n"
                     % (name, name))
    parts.append(harness_goals(figures, goal_runs))
    parts.append(flood_tables(figures))
    parts.append(inventory_table(figures))
    if runs:
        parts.append("### Google Benchmark rows\n\n"
                     "Medians over the repetitions of one run; in brackets the ratio to the "
                     "row's baseline peer (the second column). A ~ marks a cell whose "
                     "repetitions, or the baseline's, spread by more than %d%% (coefficient of "
                     "variation).\n" % round(NOISY * 100))
        parts.append(tables(runs))
        parts.append(goals(runs))
    if callgrind and not args.callgrind_markdown:
        parts.append(callgrind)
    if errors:
        parts.append("### Rows that failed\n\n" + "\n".join("- " + e for e in errors) + "\n")
    report = "\n".join(parts)
    print(report)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(report)
    if callgrind and args.callgrind_markdown:
        with open(args.callgrind_markdown, "w") as f:
            f.write(callgrind)
    if args.plot and plot(figures, args.plot):
        print("plot: " + args.plot)
    if args.flood_plot and flood_plot(figures, args.flood_plot):
        print("flood plot: " + args.flood_plot)
    status = 1 if errors else 0
    if args.check:
        lacking = missing_tables(report + "\n" + callgrind, figures, runs, callgrind)
        if not figures and not runs:
            lacking.append("any figure at all")
        for heading in lacking:
            print("report.py: the report lacks %s" % heading, file=sys.stderr)
        if lacking:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
