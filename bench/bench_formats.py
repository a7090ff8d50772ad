"""The file readers against their neighbours, each run in a fresh interpreter
and the contenders alternating round by round, so the machine's load falls
on all of them alike. Medians (and peak resident memory) are printed as a
markdown table.

    python bench/bench_formats.py parquet /work/data/mixed_350m.csv --runs 5
    python bench/bench_formats.py gzip    /work/data/mixed_1g.csv   --runs 5
    python bench/bench_formats.py latin1  /work/data/mixed_350m.csv --runs 5
    python bench/bench_formats.py utf8check /work/data/mixed_350m.csv --runs 5

parquet: the CSV is written once as Parquet (zstd, row groups of 1 Mi rows)
beside it; vorna.profile on it against polars read_parquet +
describe + n_unique + null_count and DuckDB SUMMARIZE (duckdb is a bench
dependency only).
gzip: the CSV is gzipped once (level 1) beside it; vorna.profile on the .gz
against decompressing it to nowhere with the same library (python-isal).
--baseline PYTHON adds the first contender run by another interpreter (say
a virtualenv with main's build), in the same rounds.
latin1: every "e" of the text becomes "é", written once as Latin-1 and as
UTF-8; vorna.profile on both (the Latin-1 one is found out and transcoded),
and the engine alone on the UTF-8 and the original (ASCII) file, which
shows what the whole-file UTF-8 check costs.
utf8check: that check (brisvel_core._utf8_prefix) alone, on the ASCII
original and the accented UTF-8 copy of latin1, beside vorna.profile and the
engine alone on each.
"""

import argparse
import os
import statistics
import subprocess
import sys

# Peak RSS counts the mapped file's pages (page cache the kernel can drop);
# the anonymous peak, sampled every 20 ms, is the memory the run itself holds.
TIMED = r"""
import os, resource, sys, threading, time
path = sys.argv[1]
anon = [0]
stop = threading.Event()
def sample():
    while not stop.is_set():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    anon[0] = max(anon[0], int(line.split()[1]))
        stop.wait(0.02)
threading.Thread(target=sample, daemon=True).start()
t = time.perf_counter()
{body}
elapsed = time.perf_counter() - t
stop.set()
rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"{{elapsed:.6f}} {{rss:.1f}} {{anon[0] / 1024:.1f}}")
"""

CONTENDERS = {
    "parquet": {
        "vorna.profile(parquet)": "import vorna; vorna.profile(path, show_progress=False)",
        "polars read_parquet+describe+n_unique+null_count": (
            "import polars as pl\n"
            "df = pl.read_parquet(path); df.describe(); df.select(pl.all().n_unique()); "
            "df.null_count()"),
        "duckdb SUMMARIZE": (
            "import duckdb\n"
            "duckdb.sql(f\"SUMMARIZE SELECT * FROM read_parquet('{path}')\").fetchall()"),
    },
    "gzip": {
        "vorna.profile(csv.gz)": "import vorna; vorna.profile(path, show_progress=False)",
        "isal decompress to nowhere": (
            "from isal import igzip\n"
            "buf = bytearray(1 << 20)\n"
            "with igzip.open(path, 'rb') as f:\n"
            "    while f.readinto(buf): pass"),
        "vorna.profile(csv) uncompressed": (
            "import vorna; vorna.profile(path[:-3], show_progress=False)"),
    },
    "latin1": {
        "vorna.profile(UTF-8)": "import vorna; vorna.profile(path + '.utf8.csv', "
                                "show_progress=False)",
        "brisvel_core.profile(UTF-8), no encoding check": (
            "import brisvel_core; brisvel_core.profile(path + '.utf8.csv', show_progress=False)"),
        "vorna.profile(ASCII original)": "import vorna; vorna.profile(path + '.csv', "
                                         "show_progress=False)",
        "brisvel_core.profile(ASCII original)": (
            "import brisvel_core; brisvel_core.profile(path + '.csv', show_progress=False)"),
        "vorna.profile(Latin-1, auto)": "import vorna; vorna.profile(path + '.latin1.csv', "
                                        "show_progress=False)",
        "vorna.profile(Latin-1, declared)": "import vorna; vorna.profile(path + "
                                            "'.latin1.csv', show_progress=False, "
                                            "encoding='latin-1')",
    },
    "utf8check": {
        "brisvel_core.profile(ASCII original)": (
            "import brisvel_core; brisvel_core.profile(path + '.csv', show_progress=False)"),
        "vorna.profile(ASCII original)": "import vorna; vorna.profile(path + '.csv', "
                                         "show_progress=False)",
        "UTF-8 check alone (ASCII original)": (
            "import brisvel_core; assert brisvel_core._utf8_prefix(path + '.csv') == -1"),
        "brisvel_core.profile(UTF-8)": (
            "import brisvel_core; brisvel_core.profile(path + '.utf8.csv', show_progress=False)"),
        "vorna.profile(UTF-8)": "import vorna; vorna.profile(path + '.utf8.csv', "
                                "show_progress=False)",
        "UTF-8 check alone (UTF-8)": (
            "import brisvel_core; assert brisvel_core._utf8_prefix(path + '.utf8.csv') == -1"),
    },
}


def prepare(kind, csv):
    """The input path the contenders get, made once."""
    if kind == "parquet":
        out = os.path.splitext(csv)[0] + ".parquet"
        if not os.path.exists(out):
            import pyarrow.csv as pc
            import pyarrow.parquet as pq

            # Row groups of 1 Mi rows, as writers of large files make them.
            pq.write_table(pc.read_csv(csv), out, row_group_size=1 << 20, compression="zstd")
        return out
    if kind == "gzip":
        out = csv + ".gz"
        if not os.path.exists(out):
            subprocess.run(f"gzip -1 -c {csv} > {out}.part && mv {out}.part {out}", shell=True,
                           check=True)
        return out
    base = os.path.splitext(csv)[0]
    if not os.path.exists(base + ".latin1.csv"):
        with open(csv, "rb") as src, open(base + ".latin1.csv", "wb") as l1, \
                open(base + ".utf8.csv", "wb") as u8:
            table = bytes.maketrans(b"e", b"\xe9")
            while True:
                block = src.read(1 << 20)
                if not block:
                    break
                l1.write(block.translate(table))
                u8.write(block.replace(b"e", "é".encode()))
    return base


def run_once(body, path, python=None):
    done = subprocess.run([python or sys.executable, "-c", TIMED.format(body=body), path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(done.stderr)
    seconds, rss, anon = done.stdout.split()[-3:]
    return float(seconds), float(rss), float(anon)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kind", choices=sorted(CONTENDERS))
    ap.add_argument("csv")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--baseline", help="another interpreter for the first contender")
    args = ap.parse_args()
    path = prepare(args.kind, args.csv)
    contenders = dict(CONTENDERS[args.kind])
    pythons = {}
    if args.baseline:
        first_name, first_body = next(iter(contenders.items()))
        name = f"{first_name}, baseline"
        contenders[name] = first_body
        pythons[name] = args.baseline
    times = {name: [] for name in contenders}
    peaks = {name: [] for name in contenders}
    anons = {name: [] for name in contenders}
    run_once(next(iter(contenders.values())), path)  # warm the page cache
    for _ in range(args.runs):
        for name, body in contenders.items():
            t, rss, anon = run_once(body, path, pythons.get(name))
            times[name].append(t)
            peaks[name].append(rss)
            anons[name].append(anon)
    first = statistics.median(next(iter(times.values())))
    size = os.path.getsize(path if os.path.isfile(path) else path + ".latin1.csv") / 1e9
    print(f"\n{args.kind}: {os.path.basename(path)} ({size:.2f} GB), median of {args.runs}\n")
    print("| contender | median s | ratio to first | peak RSS MB | peak anonymous MB |")
    print("|---|---:|---:|---:|---:|")
    for name in contenders:
        m = statistics.median(times[name])
        print(f"| {name} | {m:.3f} | {m / first:.2f} | {max(peaks[name]):.0f} | "
              f"{max(anons[name]):.0f} |")


if __name__ == "__main__":
    main()
