"""Partial profiles: the cost of shipping one, and Dask against one process.

    python bench/bench_partial.py codec   /work/data/mixed_350m.csv --runs 20
    python bench/bench_partial.py cluster /work/data/mixed_350m.csv --parts 8 --runs 3

codec: the file's partial profile is made once; then, run after run,
to_bytes + from_bytes + merge (the decoded copy merged with the original),
the work a cluster does per merge. Prints the byte size and the medians.

cluster: the file is cut once into `--parts` files with its header (beside
it, in a directory PARTS_DIR made on first use), and a LocalCluster of two
worker processes with one thread each is started. Round after round:
  files/one process   vorna.profile(PARTS_DIR)
  files/dask          vorna.dask.profile(PARTS_DIR), a task per file
  ranges/one process  vorna.profile(FILE)
  ranges/dask         vorna.dask.profile(FILE), FILE cut into --parts ranges
Medians and the ratio dask / one process are printed.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

import vorna as vn  # noqa: E402


def codec(path, runs):
    p = vn.partial(path)
    data = p.to_bytes()
    times = {"to_bytes": [], "from_bytes": [], "merge": [], "all three": []}
    for _ in range(runs):
        t0 = time.perf_counter()
        b = p.to_bytes()
        t1 = time.perf_counter()
        q = vn.PartialProfile.from_bytes(b)
        t2 = time.perf_counter()
        q.merge(p)
        t3 = time.perf_counter()
        times["to_bytes"].append(t1 - t0)
        times["from_bytes"].append(t2 - t1)
        times["merge"].append(t3 - t2)
        times["all three"].append(t3 - t0)
    print(f"{path}: {p.num_rows} rows x {len(p.column_names)} columns; partial "
          f"{len(data)} bytes ({len(data) / 1024:.1f} KiB)")
    print("| step | median ms | min ms |")
    print("|---|---:|---:|")
    for k, v in times.items():
        print(f"| {k} | {statistics.median(v) * 1e3:.2f} | {min(v) * 1e3:.2f} |")


def split_file(path, parts):
    out = path + f".parts{parts}"
    if os.path.isdir(out) and len(os.listdir(out)) == parts:
        return out
    os.makedirs(out, exist_ok=True)
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        header = f.readline()
        step = size // parts
        for k in range(parts):
            with open(os.path.join(out, f"part{k:02d}.csv"), "wb") as o:
                o.write(header)
                left = step if k < parts - 1 else size
                while left > 0:
                    block = f.read(min(left, 1 << 24))
                    if not block:
                        break
                    o.write(block)
                    left -= len(block)
                if k < parts - 1:
                    o.write(f.readline())  # to the end of the line
    return out


def cluster(path, parts, runs):
    from distributed import Client, LocalCluster

    import vorna.dask

    parts_dir = split_file(path, parts)
    size = os.path.getsize(path)
    contenders = {
        "files/one process": lambda c: vn.profile(parts_dir),
        "files/dask": lambda c: vorna.dask.profile(parts_dir, client=c),
        "ranges/one process": lambda c: vn.profile(path),
        "ranges/dask": lambda c: vorna.dask.profile(path, client=c,
                                                    range_bytes=size // parts + 1),
    }
    times = {k: [] for k in contenders}
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as lc, \
            Client(lc) as client:
        rows = {}
        for r in range(runs + 1):  # the first round warms the page cache and the workers
            for name, run in contenders.items():
                t0 = time.perf_counter()
                p = run(client)
                dt = time.perf_counter() - t0
                rows[name] = p.num_rows
                if r > 0:
                    times[name].append(dt)
    print(f"{path}: {size / 1e6:.0f} MB, {parts} files / ranges, {runs} rounds, "
          f"load average {os.getloadavg()[0]:.1f}")
    print("| contender | rows | median s | ratio |")
    print("|---|---:|---:|---:|")
    for name, v in times.items():
        base = statistics.median(times[name.split("/")[0] + "/one process"])
        print(f"| {name} | {rows[name]} | {statistics.median(v):.3f} | "
              f"{statistics.median(v) / base:.2f} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["codec", "cluster"])
    ap.add_argument("file")
    ap.add_argument("--runs", type=int, default=None)
    ap.add_argument("--parts", type=int, default=8)
    args = ap.parse_args()
    if args.mode == "codec":
        codec(args.file, args.runs or 20)
    else:
        cluster(args.file, args.parts, args.runs or 3)


if __name__ == "__main__":
    main()
