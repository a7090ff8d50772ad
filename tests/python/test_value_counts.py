"""Frequent values, quantiles, zeros and signs tied to a direct computation
(collections.Counter, numpy.quantile) on the same values: CSV read as one
chunk and as many, Arrow batches, and partial profiles merged through bytes."""

import collections
import pickle
import random

import numpy as np
import pyarrow as pa
import pytest

import brisvel_core
import vorna as vn

LEVELS = (0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99)
ROWS = 6000


def fixed6(x):
    return "%f" % x


def columns(seed):
    """Values per column (None = null) with repeats, ties, zeros and signs."""
    rng = random.Random(seed)
    n = ROWS
    ints = [rng.choice([0, 0, 1, -1, 7, rng.randrange(-500, 500)]) for _ in range(n)]
    # A wide spread so the integer set leaves its window for the hash set.
    ids = [rng.randrange(-(10**12), 10**12) if i % 3 else i % 40 for i in range(n)]
    reals = [None if i % 17 == 0 else round(rng.gauss(0, 50), rng.choice([0, 1, 3]))
             for i in range(n)]
    texts = [None if i % 13 == 0 else f"c{int(rng.paretovariate(1.2)) % 90}" for i in range(n)]
    return {"i": ints, "big": ids, "r": reals, "s": texts}


def expected(values, kind):
    vals = [v for v in values if v is not None]
    # 0.0 and -0.0 are one value, shown with the sign of the first one.
    zero = next((v for v in vals if v == 0), 0)
    vals = [zero if v == 0 else v for v in vals]
    show = {"int": str, "float": fixed6, "str": lambda v: v}[kind]
    counts = collections.Counter(show(v) for v in vals)
    freq = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0].encode()))[:10]
    # The value list: the 100 first texts in byte order (for "r", negatives
    # only, which the finishing step relies on to skip writing the others).
    out = {"frequent_values": freq, "top_values": sorted(counts, key=str.encode)[:100]}
    if kind == "str":
        out.update(quantiles={}, zero_count=0, negative_count=0)
    else:
        arr = np.array(vals, dtype=np.int64 if kind == "int" else np.float64)
        out["quantiles"] = dict(zip(LEVELS, np.quantile(arr, LEVELS).tolist()))
        out["zero_count"] = sum(1 for v in vals if v == 0)
        out["negative_count"] = sum(1 for v in vals if v < 0)
    return out


KINDS = {"i": "int", "big": "int", "r": "float", "s": "str"}


def check(profile, cols):
    by_name = {c.name: c for c in profile.columns}
    for name, kind in KINDS.items():
        c = by_name[name]
        assert c.type_str == kind
        want = expected(cols[name], kind)
        assert c.frequent_values == want["frequent_values"], name
        assert c.top_values == want["top_values"], name
        assert c.frequent_values_exact
        assert c.zero_count == want["zero_count"], name
        assert c.negative_count == want["negative_count"], name
        assert list(c.quantiles) == list(want["quantiles"]), name
        for q, v in want["quantiles"].items():
            assert c.quantiles[q] == pytest.approx(v, rel=1e-15, abs=1e-12), (name, q)
        assert c.quantiles_exact == (kind != "str")


def csv_text(cols):
    names = list(cols)
    lines = [",".join(names)]
    for row in zip(*cols.values()):
        lines.append(",".join("" if v is None else str(v) for v in row))
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    cols = columns(5)
    path = tmp_path_factory.mktemp("counts") / "t.csv"
    path.write_text(csv_text(cols))
    return cols, str(path)


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_csv_one_chunk_and_many(data, threads, monkeypatch):
    cols, path = data
    monkeypatch.setenv("VORNA_THREADS", str(threads))
    check(brisvel_core.profile(path, show_progress=False), cols)


@pytest.mark.parametrize("batch", [None, 997])
def test_arrow_batches(data, batch):
    cols, _ = data
    table = pa.table({
        "i": pa.array(cols["i"], pa.int64()),
        "big": pa.array(cols["big"], pa.int64()),
        "r": pa.array(cols["r"], pa.float64()),
        "s": pa.array(cols["s"], pa.string()),
    })
    if batch is not None:
        table = pa.Table.from_batches(table.to_batches(max_chunksize=batch))
    check(vn.profile(table), cols)


def test_partials_merged_through_bytes(data):
    cols, path = data
    plan = vn.plan_ranges(path, 5)
    parts = [pickle.loads(pickle.dumps(vn.partial(path, byte_range=r, kinds=plan.kinds)))
             for r in plan.ranges]
    check(vn.merge(parts).finalize(), cols)


def test_counts_survive_moving_integers_into_numbers(write_file):
    # Integers first, then a real: the counted integers become numbers.
    vals = [3, 3, 3, -2, 0, 0] * 50 + [2.5]
    p = brisvel_core.profile(write_file("m.csv", "x\n" + "\n".join(map(str, vals)) + "\n"))
    c = p.columns[0]
    assert c.type_str == "float"
    assert c.frequent_values == [("3.000000", 150), ("0.000000", 100), ("-2.000000", 50),
                                 ("2.500000", 1)]
    assert (c.zero_count, c.negative_count) == (100, 50)
    assert c.quantiles[0.5] == np.quantile(vals, 0.5)


def test_non_numeric_and_empty_columns(write_file):
    p = brisvel_core.profile(write_file("e.csv", "b,s,n\ntrue,x,\nfalse,y,\nfalse,y,\n"))
    b, s, n = p.columns
    assert (b.zero_count, b.negative_count, b.quantiles) == (0, 0, {})
    assert s.frequent_values == [("y", 2), ("x", 1)] and s.quantiles == {}
    assert n.frequent_values == [] and n.quantiles == {}


def rank_error(sorted_vals, q, v):
    """How far (as a fraction of n) v's rank lies from numpy's virtual index."""
    n = len(sorted_vals)
    below = np.searchsorted(sorted_vals, v, side="left")
    upto = np.searchsorted(sorted_vals, v, side="right")
    target = q * (n - 1)
    if target < below:
        return (below - target) / n
    if target >= upto:
        return (target - upto + 1) / n
    return 0.0


@pytest.fixture(scope="module")
def past_limit(tmp_path_factory):
    """Columns past the exact distinct limit: a hot value among distinct ones."""
    rng = np.random.default_rng(11)
    n = 260_000
    ints = rng.integers(-(10**9), 10**9, n)
    ints[rng.random(n) < 0.3] = 42
    reals = np.round(rng.lognormal(2.0, 1.0, n), 4)
    reals[rng.random(n) < 0.1] = -1.5
    texts = np.array([f"t{v}" for v in rng.integers(0, 10**9, n)], dtype=object)
    texts[rng.random(n) < 0.2] = "hot"
    path = tmp_path_factory.mktemp("past") / "p.csv"
    with open(path, "w") as f:
        f.write("i,r,s\n")
        for row in zip(ints.tolist(), reals.tolist(), texts.tolist()):
            f.write("%d,%r,%s\n" % row)
    return {"i": ints, "r": reals, "s": texts}, str(path)


def check_sketched(profile, cols):
    by_name = {c.name: c for c in profile.columns}
    for name, top_text in (("i", "42"), ("r", "-1.500000"), ("s", "hot")):
        c = by_name[name]
        assert not c.exact_unique_valid and not c.frequent_values_exact, name
        true = collections.Counter(cols[name].tolist())
        key = {"i": 42, "r": -1.5, "s": "hot"}[name]
        text, count = c.frequent_values[0]
        assert text == top_text
        # Never above the truth, at most the stated error below it.
        assert true[key] - c.frequent_values_error <= count <= true[key], name
        assert c.frequent_values_error <= len(cols[name]) / 257
        if name == "s":
            assert c.quantiles == {} and not c.quantiles_exact
            continue
        assert not c.quantiles_exact
        s = np.sort(cols[name])
        for q, v in c.quantiles.items():
            assert rank_error(s, q, v) <= 0.01, (name, q, v)
    i = by_name["i"]
    assert i.negative_count == int((cols["i"] < 0).sum())
    assert i.zero_count == int((cols["i"] == 0).sum())


@pytest.mark.parametrize("threads", [1, 4])
def test_past_the_limit_within_bounds(past_limit, threads, monkeypatch):
    cols, path = past_limit
    monkeypatch.setenv("VORNA_THREADS", str(threads))
    check_sketched(brisvel_core.profile(path, show_progress=False), cols)


def test_past_the_limit_after_merging_partials(past_limit):
    cols, path = past_limit
    plan = vn.plan_ranges(path, 6)
    parts = [pickle.loads(pickle.dumps(vn.partial(path, byte_range=r, kinds=plan.kinds)))
             for r in plan.ranges]
    check_sketched(vn.merge(parts).finalize(), cols)
    table = pa.table({k: pa.array(v.tolist()) for k, v in cols.items()})
    check_sketched(vn.profile(table), cols)


def test_datetime_columns_count_instants_and_show_iso_texts(tmp_path, monkeypatch):
    """Frequent values of a datetime column are ISO texts with their counts;
    quantiles are numpy's over the instants' microseconds, whatever the
    text's offset; the report layer shows them as ISO texts."""
    import datetime as dt

    rng = random.Random(7)
    epoch = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
    stamps = [dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc)
              + dt.timedelta(minutes=rng.choice([0, 0, 0, 30, 90, rng.randrange(100000)]))
              for _ in range(3000)]
    texts = [(s.astimezone(dt.timezone(dt.timedelta(hours=2))).isoformat() if i % 2 else
              s.strftime("%Y-%m-%dT%H:%M:%SZ")) for i, s in enumerate(stamps)]
    path = tmp_path / "t.csv"
    path.write_text("t\n" + "\n".join(texts) + "\n")
    for threads in ("1", "4"):
        monkeypatch.setenv("VORNA_THREADS", threads)
        col = vn.profile(str(path), show_progress=False).columns[0]
        assert col.type_str == "datetime" and col.quantiles_exact and col.frequent_values_exact
        micros = np.array([(s - epoch) // dt.timedelta(microseconds=1) for s in stamps])
        assert list(col.quantiles.values()) == pytest.approx(
            np.quantile(micros, LEVELS).tolist(), rel=0, abs=1)
        counts = collections.Counter(s.strftime("%Y-%m-%dT%H:%M:%S") for s in stamps)
        want = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:10]
        assert col.frequent_values == want
    from vorna import summary

    shown = dict(summary.quantiles(col))
    assert shown["50%"].startswith("2024-")
