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
