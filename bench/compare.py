"""Side-by-side timing of vorna against the tools a user would run instead.

    python bench/compare.py bench/data/mixed.csv [--runs 5] [--pandas-file small.csv]

Every command runs in a fresh interpreter on the same file (read once first so
it sits in the page cache); the tools alternate within each round so that
machine noise spreads evenly. Each child times only its own work (imports
excluded) and prints the seconds; `wc -l` and `cat` are timed from outside.
Prints a table of medians and appends it to bench/results.md.
"""

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Child programs: argv[1] is the file. Each prints "@@time SECONDS" (and
# optionally "@@extra {json}").
OURS = r"""
import sys, time, threading
import brisvel_core
peak = [0]
done = threading.Event()
def watch():
    # Anonymous resident memory: what the profile adds beyond the mapped file.
    while not done.is_set():
        with open('/proc/self/status') as f:
            for line in f:
                if line.startswith('RssAnon:'):
                    peak[0] = max(peak[0], int(line.split()[1]))
        done.wait(0.005)
t = threading.Thread(target=watch, daemon=True)
if WATCH:
    t.start()
t0 = time.perf_counter()
p = brisvel_core.profile(sys.argv[1], correlate=CORRELATE)
dt = time.perf_counter() - t0
done.set()
print('@@time', dt)
if WATCH:
    t.join()
    print('@@extra {"peak_anon_mb": %.1f, "rows": %d}' % (peak[0] / 1024, p.num_rows))
"""

DUCKDB_SUMMARIZE = r"""
import sys, time, duckdb
con = duckdb.connect(); con.execute("SET threads=2"); con.execute("SET enable_progress_bar=false")
t0 = time.perf_counter()
con.execute("SUMMARIZE SELECT * FROM read_csv(?)", [sys.argv[1]]).fetchall()
print('@@time', time.perf_counter() - t0)
"""

DUCKDB_AGGREGATE = r"""
import sys, time, duckdb
con = duckdb.connect(); con.execute("SET threads=2"); con.execute("SET enable_progress_bar=false")
f = sys.argv[1]
t0 = time.perf_counter()
cols = con.execute("DESCRIBE SELECT * FROM read_csv(?)", [f]).fetchall()
numeric_types = ("BIGINT", "INTEGER", "DOUBLE", "FLOAT", "SMALLINT", "TINYINT", "HUGEINT", "UBIGINT")
exprs, numeric = [], []
for name, typ, *_ in cols:
    q = '"' + name.replace('"', '""') + '"'
    exprs += [f"count({q})", f"count(*) - count({q})", f"approx_count_distinct({q})"]
    if typ in numeric_types:
        numeric.append(q)
        exprs += [f"min({q})", f"max({q})", f"avg({q})", f"stddev_samp({q})",
                  f"skewness({q})", f"kurtosis({q})"]
    elif typ == "BOOLEAN":
        exprs += [f"avg({q}::INT)", f"stddev_samp({q}::INT)"]
    else:
        exprs += [f"min(length({q}::VARCHAR))", f"max(length({q}::VARCHAR))",
                  f"avg(length({q}::VARCHAR))"]
if len(numeric) <= 50:
    exprs += [f"corr({a}, {b})" for i, a in enumerate(numeric) for b in numeric[i + 1:]]
con.execute("SELECT " + ", ".join(exprs) + " FROM read_csv(?)", [f]).fetchall()
print('@@time', time.perf_counter() - t0)
"""

POLARS_EAGER = r"""
import sys, time, polars as pl
t0 = time.perf_counter()
df = pl.read_csv(sys.argv[1], infer_schema_length=10000)
df.describe(); df.select(pl.all().n_unique()); df.null_count()
print('@@time', time.perf_counter() - t0)
"""

POLARS_LAZY = r"""
import sys, time, polars as pl
t0 = time.perf_counter()
lf = pl.scan_csv(sys.argv[1], infer_schema_length=10000)
schema = lf.collect_schema()
exprs, numeric = [], []
for name, dtype in schema.items():
    c = pl.col(name)
    exprs += [c.count().alias(name + ":n"), c.null_count().alias(name + ":null"),
              c.approx_n_unique().alias(name + ":approx")]
    if dtype.is_numeric():
        numeric.append(name)
        exprs += [c.min().alias(name + ":min"), c.max().alias(name + ":max"),
                  c.mean().alias(name + ":mean"), c.std().alias(name + ":std"),
                  c.skew().alias(name + ":skew"), c.kurtosis().alias(name + ":kurt")]
    elif dtype == pl.Boolean:
        exprs += [c.mean().alias(name + ":mean")]
    else:
        n = c.cast(pl.Utf8).str.len_bytes()
        exprs += [n.min().alias(name + ":lmin"), n.max().alias(name + ":lmax"),
                  n.mean().alias(name + ":lmean")]
if len(numeric) <= 50:
    exprs += [pl.corr(a, b).alias(a + "~" + b) for i, a in enumerate(numeric) for b in numeric[i + 1:]]
lf.select(exprs).collect()
print('@@time', time.perf_counter() - t0)
"""

PANDAS = r"""
import sys, time, pandas as pd
t0 = time.perf_counter()
df = pd.read_csv(sys.argv[1])
df.describe(include='all'); df.nunique(); df.corr(numeric_only=True)
print('@@time', time.perf_counter() - t0)
"""


def python_cmd(program, path, **subst):
    for key, value in subst.items():
        program = program.replace(key, value)
    return [sys.executable, "-c", program, path]


def run_child(cmd, env, timed_outside):
    t0 = time.perf_counter()
    out = subprocess.run(cmd, env=env, capture_output=True, text=True)
    wall = time.perf_counter() - t0
    if out.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {out.stderr.strip()[-500:]}")
    if timed_outside:
        return wall, {}
    # Tools may print their own lines; ours are marked.
    seconds, extras = None, {}
    for line in out.stdout.splitlines():
        if line.startswith("@@time "):
            seconds = float(line.split()[1])
        elif line.startswith("@@extra "):
            extras = json.loads(line[len("@@extra "):])
    return seconds, extras


def versions():
    found = {"python": platform.python_version()}
    for mod in ("duckdb", "polars", "pandas"):
        try:
            found[mod] = __import__(mod).__version__
        except ImportError:
            pass
    return found


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pandas-file", help="smaller file for pandas; its time is scaled by size")
    parser.add_argument("--skip", default="", help="comma-separated tool names to leave out")
    parser.add_argument("--results", default=os.path.join(HERE, "results.md"))
    args = parser.parse_args(argv)

    env = dict(os.environ, POLARS_MAX_THREADS="2")
    size = os.path.getsize(args.path)
    pandas_path = args.pandas_file or args.path
    pandas_scale = size / os.path.getsize(pandas_path)

    tools = [
        ("vorna profile", python_cmd(OURS, args.path, CORRELATE="False", WATCH="False"), False, 1.0),
        ("vorna profile correlate=True",
         python_cmd(OURS, args.path, CORRELATE="True", WATCH="False"), False, 1.0),
        ("duckdb SUMMARIZE", python_cmd(DUCKDB_SUMMARIZE, args.path), False, 1.0),
        ("duckdb aggregate (our statistics)", python_cmd(DUCKDB_AGGREGATE, args.path), False, 1.0),
        ("polars read_csv+describe+n_unique+null_count", python_cmd(POLARS_EAGER, args.path), False, 1.0),
        ("polars lazy (our statistics)", python_cmd(POLARS_LAZY, args.path), False, 1.0),
        ("pandas read_csv+describe+nunique+corr", python_cmd(PANDAS, pandas_path), False, pandas_scale),
        ("wc -l", ["wc", "-l", args.path], True, 1.0),
        ("cat > /dev/null", ["sh", "-c", f"cat '{args.path}' > /dev/null"], True, 1.0),
    ]
    skip = {s.strip() for s in args.skip.split(",") if s.strip()}
    tools = [t for t in tools if not any(t[0].startswith(s) for s in skip)]

    subprocess.run(["cat", args.path], stdout=subprocess.DEVNULL, check=True)  # page cache
    times = {name: [] for name, *_ in tools}
    extras = {}
    for round_no in range(args.runs):
        order = tools if round_no % 2 == 0 else list(reversed(tools))
        for name, cmd, outside, scale in order:
            seconds, extra = run_child(cmd, env, outside)
            times[name].append(seconds * scale)
            if extra:
                extras.setdefault(name, []).append(extra)
            print(f"round {round_no + 1}: {name}: {seconds * scale:.3f} s", file=sys.stderr)

    # Memory in runs of their own: the watcher thread polls /proc every few
    # milliseconds, work the timed runs (and the peers) do not carry.
    for correlate in ("False", "True"):
        name = "vorna profile" + (" correlate=True" if correlate == "True" else "")
        if name not in times:
            continue
        for _ in range(3):
            _, extra = run_child(python_cmd(OURS, args.path, CORRELATE=correlate, WATCH="True"),
                                 env, False)
            extras.setdefault(name, []).append(extra)

    ours = statistics.median(times["vorna profile"]) if "vorna profile" in times else None
    lines = [
        f"## {os.path.basename(args.path)} ({size / 1e9:.3f} GB), {args.runs} runs each, "
        f"{datetime.date.today().isoformat()}",
        "",
        f"Machine: {cpu_model()}, {os.cpu_count()} cores; "
        + ", ".join(f"{k} {v}" for k, v in versions().items()),
        "",
        "| tool | median s | GB/s | time / vorna profile |",
        "|---|---:|---:|---:|",
    ]
    for name, *_rest in tools:
        med = statistics.median(times[name])
        ratio = f"{med / ours:.2f}" if ours else "-"
        note = " (scaled from a smaller file)" if name.startswith("pandas") and pandas_scale != 1.0 else ""
        lines.append(f"| {name}{note} | {med:.3f} | {size / 1e9 / med:.2f} | {ratio} |")
    for name, rows in extras.items():
        peak = statistics.median(r["peak_anon_mb"] for r in rows)
        lines.append(f"\n{name}: median peak anonymous RSS {peak:.1f} MB, {rows[0]['rows']} rows")
    text = "\n".join(lines) + "\n"
    print(text)
    with open(args.results, "a") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
