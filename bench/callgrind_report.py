#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Per-operation instruction and cache-miss counts from the map harness's
callgrind dumps (scripts/bench-callgrind makes them).

Each dump holds one pass named <work>/<key set>/<N>/<peer>, N operations
long; the table divides its totals by N and gives the ratio to
std_unordered_map on the same row. Counts are of simulated caches, so they
do not move with the load of the machine, as timings at this size do.

    callgrind_report.py [--markdown FILE] callgrind.out.* ...
"""

import argparse
import re
import sys

BASELINE = "std_unordered_map"
PEERS = ["libzelk", "std_unordered_map", "absl_flat_hash_map", "std_map"]
# column title, events summed
MEASURES = [("instructions", ["Ir"]), ("D1 misses", ["D1mr", "D1mw"]),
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dumps", nargs="+")
    parser.add_argument("--markdown", help="also write the table to this file")
    args = parser.parse_args()

    counts = {}
    for path in args.dumps:
        dump = read_dump(path)
        if dump:
            label, totals = dump
            work, kind, n, peer = label.split("/")
            counts[(work, kind, int(n), peer)] = {
                title: sum(totals.get(e, 0) for e in names) / int(n)
                for title, names in MEASURES}
    if not counts:
        print("callgrind_report.py: no labelled dumps found", file=sys.stderr)
        return 1

    lines = []
    for title, _ in MEASURES:
        lines.append("### %s per operation (ratio to %s)\n" % (title[0].upper() + title[1:], BASELINE))
        peers = [p for p in PEERS if any(k[3] == p for k in counts)]
        lines.append("| row | " + " | ".join(peers) + " |")
        lines.append("|---|" + "---:|" * len(peers))
        rows = sorted({k[:3] for k in counts}, key=lambda r: (["insert", "hit", "miss"].index(r[0])
                                                            if r[0] in ("insert", "hit", "miss")
                                                            else 9, r[1], r[2]))
        for row in rows:
            base = counts.get(row + (BASELINE,), {}).get(title)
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
    report = "\n".join(lines)
    print(report)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
