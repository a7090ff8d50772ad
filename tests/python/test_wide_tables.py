"""Tables of very many columns: memory in proportion to what the columns
hold, correlation pairs only where they can matter, and an allocation failure
said as what it is. Each case runs in a child interpreter, so that its memory
can be measured or capped without touching the test process."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import json, resource, sys
    limit = int(sys.argv[3])
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import brisvel_core
    out = {}
    try:
        p = brisvel_core.profile(sys.argv[1], correlate=sys.argv[2] == "1")
        out.update(cols=p.num_cols, rows=p.num_rows, skipped=p.correlation_skipped,
                   types=sorted({c.type_str for c in p.columns}),
                   correlations=len(p.correlations))
    except Exception as e:
        out.update(error=type(e).__name__ + ": " + str(e))
    out["peak_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps(out))
""")


def write_wide(path, n_cols, rows, cell):
    with open(path, "w") as f:
        f.write(",".join(f"c{i}" for i in range(n_cols)) + "\n")
        for r in range(rows):
            f.write(",".join(cell(r, i) for i in range(n_cols)) + "\n")
    return str(path)


def run_child(path, correlate=False, address_limit=0, **env):
    result = subprocess.run(
        [sys.executable, "-c", CHILD, path, "1" if correlate else "0", str(address_limit)],
        capture_output=True, text=True, timeout=300, env=dict(os.environ, **env))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1]), result.stderr


def test_hundred_thousand_text_columns_profile(tmp_path):
    # Every column reserved 16 KiB of sketch registers and 2.8 million pair
    # records per chunk before it saw a value: 3.8 GB, then a misleading
    # chunk failure. Now a few hundred bytes a column.
    path = write_wide(tmp_path / "text.csv", 100_000, 3, lambda r, c: f"v{r}_{c % 7}")
    out, err = run_child(path, correlate=True)
    assert "error" not in out, out
    assert (out["cols"], out["rows"], out["types"]) == (100_000, 3, ["str"])
    assert out["skipped"] is False and out["correlations"] == 0
    assert out["peak_mib"] < 1024, out


def test_integer_columns_whose_pairs_do_not_fit_skip_correlation(tmp_path):
    path = write_wide(tmp_path / "ints.csv", 3000, 3, lambda r, c: str(r * (c + 1)))
    out, err = run_child(path, correlate=True, VORNA_PAIR_MEMORY_MB="16")
    assert "error" not in out, out
    assert (out["cols"], out["types"], out["skipped"]) == (3000, ["int"], True)
    assert out["correlations"] == 0
    assert ("[vorna info] 3000 columns may hold numbers: their correlation pairs need "
            in err), err
    assert "Skipping correlation." in err


def test_allocation_failure_is_reported_as_memory(tmp_path):
    # 10 000 integer columns with correlate=True and an unbounded pair budget
    # need 2.8 GB of pair records per chunk, beyond the 1.5 GB address limit.
    path = write_wide(tmp_path / "ints.csv", 10_000, 3, lambda r, c: str(r + c))
    out, _ = run_child(path, correlate=True, address_limit=1536 << 20,
                       VORNA_PAIR_MEMORY_MB=str(1 << 40))
    assert out.get("error") == (
        f"RuntimeError: [vorna] not enough memory for correlation pairs of {path}: "
        "10000 columns"), out


# 100 000 short columns of four kinds, through every road: brisvel_core and
# vorna.profile on the CSV file, and vorna.profile on a pyarrow Table of the
# same cells. One child does them all, so the table is built once.
MANY_CHILD = textwrap.dedent("""
    import json, sys
    import brisvel_core, vorna
    path, n = sys.argv[1], int(sys.argv[2])

    def summary(p):
        picks = [0, 1, 2, 3, n - 4, n - 1]
        columns = p.columns  # a fresh list of 100 000 records on every read
        return dict(
            shape=[p.num_cols, p.num_rows], skipped=p.correlation_skipped,
            correlations=len(p.correlations),
            cols={str(c): [columns[c].name, columns[c].type_str, columns[c].null_count,
                           columns[c].mean, columns[c].val_max, columns[c].unique_exact,
                           columns[c].max_str_len, columns[c].unique_approx]
                  for c in picks})

    out = {}
    def run(label, call):
        # The native notices go straight to descriptor 2: a marker line
        # before each road lets the parent tell them apart.
        print("@@road", label, file=sys.stderr, flush=True)
        try:
            out[label] = summary(call())
        except Exception as e:
            out[label] = {"error": type(e).__name__ + ": " + str(e)}

    run("core", lambda: brisvel_core.profile(path, correlate=False))
    run("core_correlate", lambda: brisvel_core.profile(path, correlate=True))
    run("vorna_correlate", lambda: vorna.profile(path, correlate=True))
    import pyarrow as pa
    cols = []
    for c in range(n):
        k = c % 4
        cols.append(pa.array([r + c for r in range(3)], pa.int64()) if k == 0 else
                    pa.array([r + 0.5 for r in range(3)]) if k == 1 else
                    pa.array([f"t{r}" for r in range(3)]) if k == 2 else
                    pa.array([0, None, 2], pa.int64()))
    table = pa.Table.from_arrays(cols, names=[f"c{c}" for c in range(n)])
    run("table", lambda: vorna.profile(table))
    run("table_correlate", lambda: vorna.profile(table, correlate=True))
    print(json.dumps(out))
""")


def many_columns_cell(r, c):
    k = c % 4
    return (str(r + c) if k == 0 else f"{r}.5" if k == 1 else f"t{r}" if k == 2
            else ("" if r == 1 else str(r)))


def test_hundred_thousand_short_columns_on_every_road(tmp_path):
    n = 100_000
    path = write_wide(tmp_path / "many.csv", n, 3, many_columns_cell)
    # Two chunks, whatever the machine.
    result = subprocess.run([sys.executable, "-c", MANY_CHILD, path, str(n)],
                            capture_output=True, text=True, timeout=300,
                            env=dict(os.environ, VORNA_THREADS="2"))
    assert result.returncode == 0, result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    road = None
    for line in result.stderr.splitlines():
        if line.startswith("@@road "):
            road = line.split()[1]
            out[road]["info"] = []
        elif line.startswith("[vorna info]"):
            out[road]["info"].append(line)

    # name, type, nulls, mean, max, exact distinct, longest text, sketch count
    expected = {
        "0": ["c0", "int", 0, 1.0, 2.0, 3, 0, 3],
        "1": ["c1", "float", 0, 1.5, 2.5, 3, 0, 3],
        "2": ["c2", "str", 0, 0.0, 0.0, 3, 2, 3],
        "3": ["c3", "int", 1, 1.0, 2.0, 2, 0, 2],
        str(n - 4): [f"c{n - 4}", "int", 0, n - 3.0, n - 2.0, 3, 0, 3],
        str(n - 1): [f"c{n - 1}", "int", 1, 1.0, 2.0, 2, 0, 2],
    }
    for road in ("core", "core_correlate", "vorna_correlate", "table", "table_correlate"):
        got = out[road]
        assert "error" not in got, (road, got)
        assert got["shape"] == [n, 3], road
        assert (got["skipped"], got["correlations"]) == (True, 0), road
        for c, want in expected.items():
            name, kind, nulls, mean, vmax, exact, longest, approx = got["cols"][c]
            assert [name, kind, nulls, exact, approx] == [want[0], want[1], want[2], want[5],
                                                          want[7]], (road, c)
            if kind == "str":
                assert longest == want[6], (road, c)
            else:
                assert (mean, vmax) == pytest.approx((want[3], want[4])), (road, c)

    # Without correlate the file's 75 000 numeric columns pass the threshold;
    # with it, their pairs do not fit; a table is past its 1000 columns. Each
    # skip is said once, and only when asked for or past the threshold.
    assert out["core"]["info"] == [
        "[vorna info] 75000 numeric columns exceeds threshold (50). Skipping correlation. "
        "Pass correlate=True to force."]
    for road in ("core_correlate", "vorna_correlate"):
        assert len(out[road]["info"]) == 1, out[road]
        assert out[road]["info"][0].startswith(
            "[vorna info] 75000 columns may hold numbers: their correlation pairs need "), road
    assert out["table"]["info"] == []
    assert out["table_correlate"]["info"] == [
        f"[vorna info] {n} columns are more than the 1000 a table keeps correlation pairs "
        "for. Skipping correlation."]
