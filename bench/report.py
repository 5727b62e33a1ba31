"""Prints the benchmark's table from the results that bench/run.sh left in DIR/results.

    python3 report.py DIR

For each document and direction: each command's wall time over the rounds (mean, standard
deviation, best), its ratio to the yardstick (the median of the ratios taken within each round,
so that the machine's slow and fast spells cancel out), its CPU time (user + system, mean) and
its peak resident memory.
"""

import glob
import json
import os
import statistics
import sys

# Our program, its yardstick, and how much slower than the yardstick it may be.
GOALS = {"pack": ("zxmpack", "reference", 0.02),
         "unpack": ("zxmunpack", "reference-3-passes", 0.05)}


def rounds(results, kind, doc):
    """{command: [(wall, cpu), ...]} over the timed rounds, in round order."""
    times = {}
    paths = glob.glob(os.path.join(results, f"{kind}-{doc}.*.json"))
    for path in sorted(paths, key=lambda p: int(p.rsplit(".", 2)[-2])):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).append((r["times"][0], r["user"] + r["system"]))
    return times


def main():
    directory = sys.argv[1]
    results = os.path.join(directory, "results")
    verdicts = []
    for kind in ["pack", "unpack"]:
        ours, yardstick, allowance = GOALS[kind]
        print(f"\n{kind}ing: wall time (mean ± sd, best), ratio to {yardstick} (median of the "
              "rounds), CPU time (mean), peak memory")
        for doc in ["xml", "random", "zeros"]:
            times = rounds(results, kind, doc)
            if not times:
                continue
            size = os.path.getsize(os.path.join(directory, "plain", f"{doc}.xml"))
            print(f"  {doc}.xml, {size:,} bytes, {len(times[yardstick])} rounds")
            base = [wall for wall, _ in times[yardstick]]
            ratios = {}
            for name, runs in times.items():
                walls = [wall for wall, _ in runs]
                ratios[name] = statistics.median(w / b for w, b in zip(walls, base))
                sd = statistics.stdev(walls) if len(walls) > 1 else 0.0
                cpu = statistics.mean(c for _, c in runs)
                peak_path = os.path.join(results, f"{kind}-{doc}.{name}.peak")
                peak = int(open(peak_path).read().split()[-1]) if os.path.exists(peak_path) else 0
                print(f"    {name:<20} {statistics.mean(walls):8.3f} s ± {sd:6.3f}  best "
                      f"{min(walls):8.3f} s  x{ratios[name]:6.3f}  CPU {cpu:8.3f} s"
                      f"  {peak:>7,} KiB")
            verdicts.append(f"{ours} on {doc}.xml: {100 * (ratios[ours] - 1):+.1f}% against "
                            f"{yardstick} (goal: within {100 * allowance:.0f}%): "
                            + ("met" if ratios[ours] <= 1 + allowance else "NOT met"))
    counted = False
    for kind in ["pack", "unpack"]:
        ours, yardstick, _ = GOALS[kind]
        for doc in ["xml", "random", "zeros"]:
            paths = [os.path.join(results, f"{kind}-{doc}.{name}.instructions")
                     for name in (ours, yardstick)]
            if not all(os.path.exists(p) for p in paths):
                continue
            if not counted:
                print("\ninstructions executed in user space (callgrind)")
                counted = True
            mine, theirs = (int(open(p).read().replace(",", "")) for p in paths)
            print(f"  {ours} on {doc}.xml: {mine:,}, {yardstick}: {theirs:,}, "
                  f"{100 * (mine / theirs - 1):+.2f}%")
    print()
    for line in verdicts:
        print(line)


if __name__ == "__main__":
    main()
