"""The Arrow road against its neighbours, and its memory on a long stream.

    python bench/bench_arrow.py speed  bench/data/mixed_350m.csv --runs 5
    python bench/bench_arrow.py memory bench/data/mixed_350m.csv --copies 4 --old
    python bench/bench_arrow.py ab bench/data/mixed_350m.csv --a PYTHON_A --b PYTHON_B [--correlate]

speed: the CSV is read once into a polars DataFrame and a pyarrow Table;
then, round after round (so that the machine's load falls on all of them
alike), each contender runs once:
  stream/polars   vorna.profile(polars DataFrame)  (the native stream road)
  stream/pyarrow  vorna.profile(pyarrow Table)
  stream/1 thread the same road with the batch's columns on one thread
  old road        ArrowProfiler fed through cffi and _export_to_c after
                  reading the whole stream ahead (the road this replaced)
  polars          describe() + n_unique() + null_count() on the frame
  csv             vorna.profile(path) on the CSV itself (in the page cache)
Medians and their ratios to stream/polars are printed.

memory: the file's table is written `--copies` times over into an Arrow IPC
stream file (bench/data/, made once). A child process then profiles a
RecordBatchReader over that file and reports its peak resident memory
beyond what it held before the read, beside the largest batch (--old: the
replaced road too, which read the whole stream ahead).

ab: two builds of the engine (interpreters PYTHON_A and PYTHON_B, say a
virtualenv with the build before a change and one after it) side by side.
Each run is a fresh interpreter that reads the file's table (an Arrow IPC
copy made once, beside the file or in --data-dir) into memory and times
vorna.profile(table) (the Arrow road) and then vorna.profile(path) (the
CSV road over the same data); the builds take turns round by round.
"""

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def old_road(table):
    """The replaced data-frame road: read ahead, then export each batch."""
    import brisvel_core
    from pyarrow.cffi import ffi

    batches = table.to_batches()
    profiler = brisvel_core.ArrowProfiler("<dataframe>", sum(b.num_rows for b in batches))
    schema = ffi.new("struct ArrowSchema*")
    array = ffi.new("struct ArrowArray*")
    s_addr = int(ffi.cast("uintptr_t", schema))
    a_addr = int(ffi.cast("uintptr_t", array))
    for batch in batches:
        batch._export_to_c(a_addr, s_addr)
        profiler.consume_batch(s_addr, a_addr)
    return profiler.finalize()


def speed(args):
    import polars as pl
    import pyarrow as pa

    import brisvel_core
    import vorna

    frame = pl.read_csv(args.path, infer_schema_length=10000)
    table = frame.to_arrow()
    # The old road could not read string views: give it plain strings.
    plain = table.cast(pa.schema([
        pa.field(f.name, pa.large_string() if pa.types.is_string_view(f.type)
                 or pa.types.is_large_string(f.type) else f.type) for f in table.schema]))
    with open(args.path, "rb") as f:
        while f.read(1 << 24):
            pass
    print(f"{args.path}: {frame.height} rows x {frame.width} columns; "
          f"{os.path.getsize(args.path) / 1e6:.0f} MB of CSV, "
          f"{frame.estimated_size() / 1e6:.0f} MB in polars", flush=True)

    def one_thread():
        p = brisvel_core.ArrowStreamProfiler("<dataframe>", threads=1)
        p.consume_stream(frame)
        return p.finalize()

    contenders = {
        "stream/polars": lambda: vorna.profile(frame),
        "stream/pyarrow": lambda: vorna.profile(table),
        "stream/1 thread": one_thread,
        "old road": lambda: old_road(plain),
        "polars": lambda: (frame.describe(), frame.select(pl.all().n_unique()),
                           frame.null_count()),
        "csv": lambda: vorna.profile(args.path, show_progress=False),
    }
    skip = set(filter(None, args.skip.split(",")))
    times = {name: [] for name in contenders if name not in skip}
    for _ in range(args.runs):
        for name in times:
            gc.collect()
            t0 = time.perf_counter()
            contenders[name]()
            times[name].append(time.perf_counter() - t0)
    base = statistics.median(times["stream/polars"])
    print(f"{'contender':<16} {'median s':>9} {'vs stream/polars':>17}   runs (s)")
    for name, ts in times.items():
        m = statistics.median(ts)
        print(f"{name:<16} {m:9.3f} {m / base:16.2f}x   " + " ".join(f"{t:.3f}" for t in ts))


# VmHWM, not ru_maxrss: a child's ru_maxrss starts at its parent's size.
CHILD = """
import sys, time
import pyarrow as pa, pyarrow.ipc
import vorna
def status_mb(key):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024
with pa.OSFile(sys.argv[1], 'rb') as source:
    reader = pa.ipc.open_stream(source)
    before = status_mb('VmRSS:')
    t0 = time.perf_counter()
    if sys.argv[2] == 'stream':
        p = vorna.profile(reader)
    else:
        sys.path.insert(0, sys.argv[3])
        import bench_arrow
        p = bench_arrow.old_road(pa.Table.from_batches(list(reader)))
    seconds = time.perf_counter() - t0
peak = status_mb('VmHWM:')
print(p.num_rows, round(before, 1), round(peak, 1), round(seconds, 2))
"""


AB_CHILD = """
import json, sys, time
import pyarrow as pa, pyarrow.ipc
import vorna
ipc, csv, correlate, roads = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4]
# Read into memory (not mapped), as a table a program built would be.
with pa.OSFile(ipc, 'rb') as source:
    table = pa.ipc.open_file(source).read_all()
out = {}
t0 = time.perf_counter(); vorna.profile(table, correlate=correlate); out["arrow"] = time.perf_counter() - t0
if "csv" in roads:
    t0 = time.perf_counter(); vorna.profile(csv, show_progress=False, correlate=correlate); out["csv"] = time.perf_counter() - t0
print(json.dumps(out))
"""


def ipc_copy(args):
    """The CSV's table as an Arrow IPC file (polars' reading, as `speed` does)."""
    import polars as pl

    stem = os.path.splitext(os.path.basename(args.path))[0]
    ipc = os.path.join(args.data_dir or os.path.dirname(os.path.abspath(args.path)),
                       f"{stem}.arrow")
    if not os.path.exists(ipc):
        frame = pl.read_csv(args.path, infer_schema_length=10000)
        frame.write_ipc(ipc + ".part", compression="uncompressed")
        os.replace(ipc + ".part", ipc)
    return ipc


def ab(args):
    ipc = ipc_copy(args)
    with open(args.path, "rb") as f:
        while f.read(1 << 24):
            pass
    roads = ["arrow"] + (["csv"] if "csv" in args.roads else [])
    times = {(b, road): [] for b in ("a", "b") for road in roads}
    for _ in range(args.runs):
        for build, python in (("a", args.a), ("b", args.b)):
            out = json.loads(subprocess.run([python, "-c", AB_CHILD, ipc, args.path,
                                             "1" if args.correlate else "0", args.roads],
                                            capture_output=True, text=True,
                                            check=True).stdout.strip().splitlines()[-1])
            for road, t in out.items():
                times[(build, road)].append(t)
            print(f"{build}: " + ", ".join(f"{r} {t:.3f} s" for r, t in out.items()), flush=True)
    print(f"{'build':<6} {'road':<6} {'median s':>9}   runs (s)")
    for (build, road), ts in times.items():
        print(f"{build:<6} {road:<6} {statistics.median(ts):9.3f}   " +
              " ".join(f"{t:.3f}" for t in ts))
    for road in roads:
        a, b = statistics.median(times[("a", road)]), statistics.median(times[("b", road)])
        ratios = [tb / ta for ta, tb in zip(times[("a", road)], times[("b", road)])]
        print(f"{road}: b / a = {b / a:.3f} (median of round ratios {statistics.median(ratios):.3f})")
    if len(roads) < 2:
        return
    for build in ("a", "b"):
        arrow, csv = (statistics.median(times[(build, r)]) for r in ("arrow", "csv"))
        print(f"build {build}: csv / arrow = {csv / arrow:.2f}")


def memory(args):
    import pyarrow as pa
    import pyarrow.csv
    import pyarrow.ipc

    stem = os.path.splitext(os.path.basename(args.path))[0]
    ipc = os.path.join(args.data_dir or os.path.join(HERE, "data"),
                       f"{stem}_x{args.copies}.arrows")
    table = None
    if not os.path.exists(ipc):
        table = pa.csv.read_csv(args.path)
        with pa.OSFile(ipc + ".part", "wb") as sink:
            with pa.ipc.new_stream(sink, table.schema) as writer:
                for _ in range(args.copies):
                    writer.write_table(table, max_chunksize=args.batch_rows)
        os.replace(ipc + ".part", ipc)
    largest = 0
    with pa.OSFile(ipc, "rb") as source:
        for batch in pa.ipc.open_stream(source):
            largest = max(largest, batch.nbytes)
    del table
    print(f"{ipc}: {os.path.getsize(ipc) / 1e9:.2f} GB, largest batch {largest / 1e6:.1f} MB")
    roads = ["stream"] + (["old"] if args.old else [])
    peaks = {road: [] for road in roads}
    for _ in range(args.runs):
        for road in roads:
            out = subprocess.run([sys.executable, "-c", CHILD, ipc, road, HERE],
                                 capture_output=True, text=True, check=True).stdout.split()
            rows, before, peak, seconds = int(out[0]), float(out[1]), float(out[2]), float(out[3])
            peaks[road].append(peak - before)
            print(f"{road:<6} rows {rows}: resident before {before:.0f} MB, peak {peak:.0f} MB, "
                  f"growth {peak - before:.0f} MB, {seconds:.2f} s", flush=True)
    for road, grown in peaks.items():
        print(f"{road:<6} median growth {statistics.median(grown):.0f} MB; beyond the largest "
              f"batch {statistics.median(grown) - largest / 1e6:.0f} MB")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["speed", "memory", "ab"])
    parser.add_argument("path", help="a CSV made by bench/make_data.py mixed")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--skip", default="", help="comma-separated contenders to leave out")
    parser.add_argument("--copies", type=int, default=4, help="memory: table copies in the file")
    parser.add_argument("--old", action="store_true",
                        help="memory: also measure the replaced read-ahead road")
    parser.add_argument("--batch-rows", type=int, default=128 * 1024,
                        help="memory: rows per batch in the file")
    parser.add_argument("--data-dir", help="where the made Arrow files go (default: bench/data "
                        "for memory, beside the CSV for ab)")
    parser.add_argument("--correlate", action="store_true",
                        help="ab: profile with correlate=True on both roads")
    parser.add_argument("--roads", default="arrow,csv",
                        help="ab: 'arrow' alone leaves out the CSV road's runs")
    parser.add_argument("--a", help="ab: interpreter with build A (the reference)")
    parser.add_argument("--b", help="ab: interpreter with build B")
    args = parser.parse_args(argv)
    {"speed": speed, "memory": memory, "ab": ab}[args.mode](args)


if __name__ == "__main__":
    main()
