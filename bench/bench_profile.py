"""Throughput of brisvel_core.profile on one CSV file.

    python bench/bench_profile.py                      # bench/data/mixed.csv, made if missing
    python bench/bench_profile.py data.csv --runs 5
    python bench/bench_profile.py --size 100M bench/data/mixed_100m.csv
    python bench/bench_profile.py --force-scalar       # byte scanners without vector code

The file is read once before timing so that every run starts with it in the
page cache; each run is one full profile (correlate off, no sampling), and
the median of the runs is reported in MB/s (10^6 bytes per second), together
with the per-core rate (MB/s divided by the number of hardware threads, at
most 8, that the profile may use).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PATH = os.path.join(HERE, "data", "mixed.csv")


def make_file(path, size_text, seed):
    # The shared generator keeps every benchmark on the same bytes; it needs
    # numpy and polars, so it is imported only when a file must be made.
    sys.path.insert(0, HERE)
    import make_data

    size = make_data.parse_size(size_text)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    print(f"generating {path} ({size} bytes, seed {seed}) ...", file=sys.stderr)
    make_data.write_mixed(path, size, seed, False)


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def main(argv=None):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("path", nargs="?", default=DEFAULT_PATH)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", default="1G", help="size of a generated file (e.g. 100M, 1G)")
    parser.add_argument("--seed", type=int, default=20261215)
    parser.add_argument(
        "--force-scalar", action="store_true", help="run with VORNA_FORCE_SCALAR=1 (new process)"
    )
    parser.add_argument(
        "--variant", choices=["scalar", "avx2", "avx512"],
        help="run with VORNA_FORCE_VARIANT=VARIANT (new process)",
    )
    args = parser.parse_args(argv)

    if args.variant and os.environ.get("VORNA_FORCE_VARIANT") != args.variant:
        # The kernels are chosen once per process: start a fresh one.
        env = dict(os.environ, VORNA_FORCE_VARIANT=args.variant)
        return subprocess.call([sys.executable, os.path.abspath(__file__),
                                *(argv if argv is not None else sys.argv[1:])], env=env)

    if args.force_scalar and os.environ.get("VORNA_FORCE_SCALAR", "")[:1] != "1":
        # The scanner is chosen once per process: start a fresh one.
        env = dict(os.environ, VORNA_FORCE_SCALAR="1")
        rest = [a for a in (argv if argv is not None else sys.argv[1:]) if a != "--force-scalar"]
        return subprocess.call([sys.executable, os.path.abspath(__file__), *rest], env=env)

    if not os.path.exists(args.path):
        make_file(args.path, args.size, args.seed)

    import brisvel_core

    size = os.path.getsize(args.path)
    warm(args.path)
    seconds = []
    engine_ms = []
    rows = 0
    for _ in range(args.runs):
        t0 = time.perf_counter()
        p = brisvel_core.profile(args.path, show_progress=False)
        seconds.append(time.perf_counter() - t0)
        engine_ms.append(p.scan_time_ms)
        rows = p.num_rows

    best = statistics.median(seconds)
    threads = min(os.cpu_count() or 1, 8) if size >= 16384 else 1
    scanner = "scalar (forced)" if os.environ.get("VORNA_FORCE_SCALAR", "")[:1] == "1" else "auto"
    if scanner == "auto" and os.environ.get("VORNA_FORCE_VARIANT"):
        scanner = os.environ["VORNA_FORCE_VARIANT"] + " (forced)"
    print(f"file      {args.path}")
    print(f"size      {size / 1e6:.1f} MB, {rows} rows")
    print(f"scanner   {scanner}, up to {threads} threads")
    print(f"runs      {', '.join(f'{s:.3f}' for s in seconds)} s")
    print(f"median    {best:.3f} s  (engine {statistics.median(engine_ms):.1f} ms)")
    rate = size / best / 1e6
    print(f"rate      {rate:.0f} MB/s, {rate / threads:.0f} MB/s per core")
    return 0


if __name__ == "__main__":
    sys.exit(main())
