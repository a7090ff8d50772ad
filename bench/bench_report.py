"""Time of the views of a wide profile: to_html, the notebook view and the
versioned JSON, on a generated file of COLUMNS columns.

    python bench/bench_report.py                 # 1000 columns, 2000 rows, 7 runs
    python bench/bench_report.py --columns 300 --runs 11

The profile is made once; each run renders from it, and the median and the
fastest run are printed in milliseconds. The file mixes int, float and text
columns (a third each) with some nulls, so every kind of card is drawn, and
is written to a temporary folder from a fixed seed.
"""

import argparse
import os
import random
import statistics
import tempfile
import time

import vorna


def write_file(path, ncols, nrows, seed):
    rng = random.Random(seed)
    with open(path, "w") as f:
        f.write(",".join(f"c{j}" for j in range(ncols)) + "\n")
        for _ in range(nrows):
            cells = []
            for j in range(ncols):
                if rng.random() < 0.03:
                    cells.append("")
                elif j % 3 == 0:
                    cells.append(str(rng.randint(-500, 5000)))
                elif j % 3 == 1:
                    cells.append(f"{rng.gauss(50, 12):.3f}")
                else:
                    cells.append(f"v{rng.randint(0, 300)}")
            f.write(",".join(cells) + "\n")


def timed(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000.0)
    return statistics.median(times), min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--columns", type=int, default=1000)
    ap.add_argument("--rows", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--seed", type=int, default=16)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "wide.csv")
        write_file(path, args.columns, args.rows, args.seed)
        p = vorna.profile(path, correlate=True)
        p.to_html()  # compile the templates once, as a long-lived process would
        print(f"{args.columns} columns x {args.rows} rows, {args.runs} runs")
        for label, fn in (("to_html", p.to_html), ("_repr_html_", p._repr_html_),
                          ("vorna.to_json", lambda: vorna.to_json(p))):
            median, best = timed(fn, args.runs)
            print(f"{label:14s} median {median:8.1f} ms   best {best:8.1f} ms")
        size = len(p.to_html().encode("utf-8"))
        print(f"HTML size {size / 1e6:.2f} MB")


if __name__ == "__main__":
    main()
