"""Two builds of the engine side by side on one file.

    python bench/ab_builds.py --a PYTHON_A --b PYTHON_B FILE [--runs 5] [--correlate]
                              [--a-detect-dates] [--b-detect-dates]
    python bench/ab_builds.py --a PYTHON FILE --modes [--runs 5]

PYTHON_A and PYTHON_B are interpreters that import different builds of
brisvel_core (say a virtualenv with the build before a change and one with
the build after it). Each run is a fresh interpreter timing one
`brisvel_core.profile(FILE)`; the two builds take turns round by round, so
the noise of a shared machine falls on both alike. Prints each build's
median seconds and peak resident memory, the ratio of the medians, and the
median of the per-round ratios (B over A: below 1, B is faster), then the
same for processor seconds (all threads), steadier when the machine is busy. With
--modes, one build against itself: correlate=False (as A) and
correlate=True (as B) in turns, for the cost of the correlations.
--b-detect-dates passes detect_dates=True to build B only (A may predate
the option): the cost of typing ISO date cells against the build before;
--a-detect-dates passes it to A as well, for two builds that both have it.
"""

import argparse
import json
import statistics
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
import brisvel_core
path, correlate, dates = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1"
extra = {"detect_dates": True} if dates else {}
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
t0, c0 = time.perf_counter(), cpu()
brisvel_core.profile(path, correlate=correlate, **extra)
seconds, cpu_seconds = time.perf_counter() - t0, cpu() - c0
rss_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"seconds": seconds, "cpu": cpu_seconds, "rss_mb": rss_mb}))
"""


def run_once(python, path, correlate, dates=False):
    out = subprocess.run([python, "-c", CHILD, path, "1" if correlate else "0",
                          "1" if dates else "0"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--a", required=True, help="interpreter with build A (the reference)")
    p.add_argument("--b", help="interpreter with build B (required without --modes)")
    p.add_argument("--modes", action="store_true",
                   help="build A without and with correlate=True, in turns")
    p.add_argument("file")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--correlate", action="store_true")
    p.add_argument("--b-detect-dates", action="store_true")
    p.add_argument("--a-detect-dates", action="store_true")
    args = p.parse_args(argv)
    if args.modes:
        args.b = args.a
    elif args.b is None:
        p.error("--b is required without --modes")
    correlate_a = False if args.modes else args.correlate
    correlate_b = True if args.modes else args.correlate

    run_once(args.a, args.file, args.correlate)  # warm the page cache
    a, b, ratios = [], [], []
    for _ in range(args.runs):
        ra = run_once(args.a, args.file, correlate_a, args.a_detect_dates)
        rb = run_once(args.b, args.file, correlate_b, args.b_detect_dates)
        a.append(ra)
        b.append(rb)
        ratios.append(rb["seconds"] / ra["seconds"])
    med = lambda rows, key: statistics.median(r[key] for r in rows)
    if args.modes:
        print(f"file {args.file}, A correlate=False, B correlate=True, {args.runs} rounds")
    else:
        print(f"file {args.file}, correlate={args.correlate}, A detect_dates={args.a_detect_dates}, "
              f"B detect_dates={args.b_detect_dates}, "
              f"{args.runs} rounds")
    print(f"A {args.a}: median {med(a, 'seconds'):.3f} s, peak RSS {med(a, 'rss_mb'):.0f} MB")
    print(f"B {args.b}: median {med(b, 'seconds'):.3f} s, peak RSS {med(b, 'rss_mb'):.0f} MB")
    print(f"B/A: ratio of medians {med(b, 'seconds') / med(a, 'seconds'):.3f}, "
          f"median of round ratios {statistics.median(ratios):.3f}")
    # Processor seconds of all the engine's threads: on a machine whose
    # cores other work takes, waiting for a core inflates the wall time of
    # one run and not the other, while the work done stays the same.
    print(f"CPU seconds: A median {med(a, 'cpu'):.3f}, B median {med(b, 'cpu'):.3f}, "
          f"ratio of medians {med(b, 'cpu') / med(a, 'cpu'):.3f}")


if __name__ == "__main__":
    sys.exit(main())
