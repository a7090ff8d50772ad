"""Profiles must not depend on how many chunks the file is cut into (so on
the machine's core count): the same file profiled with 1, 2, 3, 5 and 8
chunks (VORNA_THREADS) gives the same counts, kinds, extremes, exact value
sets and integer statistics, and moments equal up to rounding.

Histograms are left out: they come from value samples whose merge weights
depend on the chunks."""

import math
import random
import re

import pytest

import brisvel_core
from conftest import stat

THREAD_COUNTS = (1, 2, 3, 5, 8)
# Running sums merged in another order: equal up to rounding.
ROUNDED = ("mean", "variance", "stddev", "skewness", "kurtosis", "mean_str_len")
EXACT = (
    "name", "type_str", "total_count", "null_count", "non_null_count", "unique_approx",
    "null_pct", "unique_pct", "type_mismatch_count", "type_mismatch_pct", "valid_count",
    "missing_count", "invalid_count", "parse_error_count", "val_min", "val_max",
    "is_pure_int64", "exact_int_min", "exact_int_max", "exact_int_sum", "range",
    "min_str_len", "max_str_len", "has_high_nulls", "is_constant", "is_high_cardinality",
    "top_values", "unique_exact", "exact_unique_valid", "zero_count", "negative_count",
    "frequent_values", "frequent_values_exact", "quantiles", "quantiles_exact",
)
DATASET = ("num_rows", "num_cols", "num_numeric", "num_string", "total_null_cells",
           "total_cells", "overall_null_pct", "correlation_skipped")


def profile_with(monkeypatch, capfd, path, threads, **kwargs):
    monkeypatch.setenv("VORNA_THREADS", str(threads))
    monkeypatch.setenv("VORNA_VERBOSE", "1")
    capfd.readouterr()
    p = brisvel_core.profile(path, show_progress=False, correlate=True, **kwargs)
    err = capfd.readouterr().err
    chunks = int(re.search(r"Profiler timing: (\d+) threads", err).group(1))
    return p, chunks


def summary(p):
    """What chunking must not change, and the rounded fields beside it."""
    exact = {k: getattr(p, k) for k in DATASET}
    rounded = {}
    for c in p.columns:
        exact[c.name] = {k: stat(c, k) for k in EXACT}
        rounded[c.name] = {k: getattr(c, k) for k in ROUNDED}
    exact["correlated"] = sorted((r.col_a, r.col_b, r.direction, r.strength)
                                 for r in p.correlations)
    rounded["r"] = {(r.col_a, r.col_b): r.r for r in p.correlations}
    return exact, rounded


def close(a, b, scale):
    """Within 1e-12 relative, or 1e-12 of the column's scale for values that
    rounding leaves near zero (the mean of -5 and 5, a skewness of 0)."""
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12 * scale)


def differences(base, other):
    (e1, r1), (e2, r2) = base, other
    out = [f"{k}: {e1[k]!r} vs {e2[k]!r}" for k in e1 if e1[k] != e2[k]]
    for name, fields in r1.items():
        col = e1.get(name, {})
        scale = max(abs(col.get("val_min", 0)), abs(col.get("val_max", 0)),
                    col.get("max_str_len", 0), 1.0)
        for k, a in fields.items():
            b = r2[name][k]
            unit = {"variance": scale * scale, "skewness": 1.0, "kurtosis": 1.0}.get(k, scale)
            if not close(a, b, unit):
                out.append(f"{name}.{k}: {a!r} vs {b!r}")
    return out


def same_for_every_thread_count(monkeypatch, capfd, path, **kwargs):
    """The profiles for THREAD_COUNTS and their chunk counts."""
    runs = [profile_with(monkeypatch, capfd, path, t, **kwargs) for t in THREAD_COUNTS]
    base = summary(runs[0][0])
    for t, (p, _) in zip(THREAD_COUNTS[1:], runs[1:]):
        diff = differences(base, summary(p))
        assert not diff, f"{t} threads against 1:\n" + "\n".join(diff[:10])
    return runs


# ---- the forced chunk count ------------------------------------------------------


@pytest.mark.parametrize("threads", THREAD_COUNTS)
def test_forced_thread_count_cuts_that_many_chunks_in_a_small_file(write_file, monkeypatch,
                                                                   capfd, threads):
    path = write_file("small.csv", "a,b\n" + "".join(f"{i},x{i}\n" for i in range(200)))
    p, chunks = profile_with(monkeypatch, capfd, path, threads)
    assert chunks == threads and p.num_rows == 200


# ---- the faults, one fixture each -------------------------------------------------


def test_escape_before_a_quote_outside_quotes(write_file, monkeypatch, capfd):
    # \"x" opens no record for the plan nor for the splitter, so it must
    # not for the record loop either: a block of such lines across a cut
    # once swallowed the rest of a chunk as one cell.
    lines = [f"{i},v{i}" for i in range(9001)]
    for at in range(4480, 4520):
        lines[at] = f'{at},\\"x{at}"'
    path = write_file("esc.csv", "id,v\n" + "\n".join(lines) + "\n")
    runs = same_for_every_thread_count(monkeypatch, capfd, path, escape_char=ord("\\"))
    assert all(p.num_rows == 9001 for p, _ in runs)
    assert [n for _, n in runs] == list(THREAD_COUNTS)
    assert runs[0][0].columns[1].unique_exact == 9001


def test_lone_carriage_return_lines_are_blank(write_file, monkeypatch, capfd):
    # CR-only lines in a file that also holds a quoted line break: blank
    # lines whether the file is one chunk or several.
    body = "".join(f"{i},x\n" if i % 1000 else "\r\n" for i in range(1, 8190))
    content = "a,b\n" + body + '"q\nr",1\n'
    path = write_file("cr.csv", content.encode())
    runs = same_for_every_thread_count(monkeypatch, capfd, path)
    p = runs[0][0]
    assert p.num_rows == 8189 - 8 + 1
    assert p.total_null_cells == 0 and p.columns[0].parse_error_count == 0


@pytest.mark.parametrize("late", [["7", "2.5", "abc", "yes"], ["yes", "12", "x"],
                                  ["abc", "1.5", "3"]])
def test_column_undecided_by_the_sample(write_file, monkeypatch, capfd, late):
    # Nulls only in the first 5000 records, then values whose first kind
    # differs from chunk to chunk.
    rng = random.Random(len(late))
    rows = [f"{i},NA" for i in range(5200)]
    rows += [f"{i},{rng.choice(late)}" for i in range(5200, 9000)]
    path = write_file("late.csv", "id,late\n" + "\n".join(rows) + "\n")
    runs = same_for_every_thread_count(monkeypatch, capfd, path)
    col = runs[0][0].columns[1]
    assert col.total_count == 9000 and col.null_count == 5200


def test_wide_file_chunks_are_shared_by_two_threads(write_file, monkeypatch, capfd):
    # From 64 columns on each chunk is recorded by two threads divided by
    # columns, and there are half as many chunks: 2 and 3 threads make one
    # chunk, 5 two, 8 four. Numbers with many repeats, so the exact sets and
    # their counts (frequent values, quantiles) are exercised, and a column
    # that turns from int to float midway.
    rng = random.Random(64)
    n_cols, n_rows = 70, 3000
    header = ",".join(f"c{c}" for c in range(n_cols))
    rows = []
    for r in range(n_rows):
        cells = []
        for c in range(n_cols):
            k = c % 5
            cells.append(str(rng.randint(-300, 300)) if k == 0 else
                         f"{rng.randint(-5000, 5000) / 100}" if k == 1 else
                         rng.choice(["", "NA"]) if k == 2 and rng.random() < 0.3 else
                         f"w{rng.randint(0, 90)}" if k == 2 else
                         (str(r) if r < 2000 else f"{r}.5") if k == 3 else
                         repr(rng.uniform(-1, 1)))
        rows.append(",".join(cells))
    path = write_file("wide.csv", header + "\n" + "\n".join(rows) + "\n")
    runs = same_for_every_thread_count(monkeypatch, capfd, path)
    assert [n for _, n in runs] == [1, 1, 1, 2, 4]
    p = runs[0][0]
    assert p.num_rows == n_rows and p.columns[3].type_str == "float"


# ---- random files --------------------------------------------------------------------

CELLS = {
    "int": lambda r: str(r.randint(-10**6, 10**6)),
    "big": lambda r: str(r.randint(2**63, 2**64 - 1)),
    "float": lambda r: repr(r.uniform(-1e3, 1e3)),
    "bool": lambda r: r.choice(["true", "no", "Y", "0", "1", "maybe"]),
    "text": lambda r: r.choice(["Lisbon", "Porto", "a,b", 'say "hi"', "x\\y", "l1\nl2", "é", ""]),
}


def random_cell(rng, kind, e, q):
    roll = rng.random()
    if roll < 0.08:
        return rng.choice(["", "NA", "null"])
    text = CELLS[kind if roll > 0.15 else rng.choice(list(CELLS))](rng)
    quoted = any(ch in text for ch in ',"\n\r\\') or rng.random() < 0.1
    if rng.random() < 0.03 and e:
        return '\\"' + text.replace('"', "").replace("\n", "") + '"'  # escape outside quotes
    if not quoted:
        return text
    if e and rng.random() < 0.5:
        body = text.replace("\\", "\\\\").replace('"', '\\"')
    else:
        body = text.replace('"', '""')
    return q + body + q


def random_file(seed):
    rng = random.Random(seed)
    e = rng.choice([0, ord("\\")])
    kinds = [rng.choice(list(CELLS)) for _ in range(rng.randint(1, 4))]
    late = rng.random() < 0.5  # column 0 null through the sample, then mixed
    ends = rng.choice([["\n"], ["\r\n"], ["\n", "\r\n", "\r\r\n"]])
    line_breaks = rng.random() < 0.3
    n_rows = rng.randint(5100, 6000) if late else rng.randint(50, 3000)
    lines = [",".join(f"c{i}" for i in range(len(kinds)))]
    for r in range(n_rows):
        roll = rng.random()
        if roll < 0.01:
            lines.append("")  # blank line
            continue
        if roll < 0.02:
            lines.append("\r")  # lone CR line
            continue
        cells = []
        for m, kind in enumerate(kinds):
            if late and m == 0 and r < 5050:
                cells.append("NA")
            elif late and m == 0:
                cells.append(rng.choice(["12", "2.5", "yes", "word", ""]))
            else:
                cells.append(random_cell(rng, kind, e, '"'))
        line = ",".join(cells)
        if not line_breaks:
            line = line.replace("\n", " ")
        if rng.random() < 0.01:
            line += ",7"  # malformed
        lines.append(line)
    content = "".join(line + rng.choice(ends) for line in lines)
    if rng.random() < 0.3:
        content = content.rstrip("\r\n")
    return content.encode(), {"escape_char": e}


@pytest.mark.parametrize("seed", range(12))
def test_random_files_do_not_depend_on_the_chunks(write_file, monkeypatch, capfd, seed):
    content, kwargs = random_file(seed)
    path = write_file(f"r{seed}.csv", content)
    same_for_every_thread_count(monkeypatch, capfd, path, **kwargs)
