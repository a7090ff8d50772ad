"""Partial profiles: one file against its byte ranges, against the same rows
in several files, and random merge trees over random partitions of a table;
the byte form and its refusals; many files as one table."""

import math
import multiprocessing
import os
import pickle
import random

import pyarrow as pa
import pytest

import vorna as vn
from conftest import STAT_FIELDS, stat

MOMENTS = ("mean", "variance", "stddev", "skewness", "kurtosis")
# The histogram comes from the merged value samples, which are random draws:
# only its total is fixed.
EXACT = [f for f in STAT_FIELDS if f not in MOMENTS and f != "histogram_bins"]


def assert_same_profile(got, want):
    assert got.num_rows == want.num_rows
    assert got.num_cols == want.num_cols
    assert got.is_sampled == want.is_sampled
    assert got.correlation_skipped == want.correlation_skipped
    for g, w in zip(got.columns, want.columns):
        assert g.name == w.name
        for f in EXACT:
            assert stat(g, f) == stat(w, f), (w.name, f)
        # Relative to the column's scale: a moment that should be 0 comes out
        # as rounding noise of either sign.
        scale = max(abs(w.val_min), abs(w.val_max), 1e-300)
        floors = {"mean": scale, "stddev": scale, "variance": scale * scale,
                  "skewness": 1.0, "kurtosis": 1.0}
        for f in MOMENTS:
            a, b = getattr(g, f), getattr(w, f)
            assert a == pytest.approx(b, rel=1e-12, abs=1e-12 * floors[f]), (w.name, f)
        assert sum(g.histogram_bins) == sum(w.histogram_bins), w.name
    assert [(c.col_a, c.col_b) for c in got.correlations] == \
        [(c.col_a, c.col_b) for c in want.correlations]
    for g, w in zip(got.correlations, want.correlations):
        assert g.r == pytest.approx(w.r, rel=1e-12)


def mixed_rows(n, seed):
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        x = rng.uniform(-1e3, 1e3)
        rows.append(",".join([
            str(i * 7 - 1000),
            "" if i % 11 == 0 else repr(round(x, rng.randrange(0, 6))),
            f"city{rng.randrange(400)}",
            rng.choice(["true", "false", "yes", "no"]),
            "" if i % 5 else f'"q, {i % 9}"',
            repr(2 * x + rng.random()),
            "NA" if i % 13 == 0 else str(rng.randrange(10**12)),
        ]))
    return rows


HEADER = "id,amount,city,flag,note,twice,big"


@pytest.fixture(scope="module")
def table_files(tmp_path_factory):
    """One CSV and the same rows cut into three files with the header."""
    d = tmp_path_factory.mktemp("partial")
    rows = mixed_rows(30000, seed=3)
    whole = d / "whole.csv"
    whole.write_text(HEADER + "\n" + "\n".join(rows) + "\n")
    parts = d / "parts"
    parts.mkdir()
    cuts = [0, 7000, 7001, 30000]
    for k in range(3):
        (parts / f"part{k}.csv").write_text(
            HEADER + "\n" + "".join(r + "\n" for r in rows[cuts[k]:cuts[k + 1]]))
    (parts / "notes.txt").write_text("not a table")
    return str(whole), str(parts)


@pytest.mark.parametrize("parts", [1, 3, 7])
def test_ranges_merged_in_order_equal_the_file(table_files, parts):
    whole, _ = table_files
    plan = vn.plan_ranges(whole, parts)
    assert plan.ranges[0][0] == 0 and plan.ranges[-1][1] == os.path.getsize(whole)
    assert all(a[1] == b[0] for a, b in zip(plan.ranges, plan.ranges[1:]))
    pieces = [vn.partial(whole, byte_range=r, kinds=plan.kinds) for r in plan.ranges]
    assert_same_profile(vn.merge(pieces).finalize(), vn.profile(whole))


@pytest.mark.parametrize("form", ["directory", "glob", "list"])
def test_files_equal_one_file(table_files, form):
    whole, parts = table_files
    source = {
        "directory": parts,
        "glob": os.path.join(parts, "part*.csv"),
        "list": [os.path.join(parts, f"part{k}.csv") for k in range(3)],
    }[form]
    assert_same_profile(vn.profile(source), vn.profile(whole))
    assert_same_profile(vn.partial(source).finalize(), vn.profile(whole))


def random_tree_merge(parts, rng):
    """Merges neighbours in random order, half of them through bytes."""
    parts = list(parts)
    while len(parts) > 1:
        i = rng.randrange(len(parts) - 1)
        right = parts.pop(i + 1)
        if rng.random() < 0.5:
            right = pickle.loads(pickle.dumps(right))
        parts[i] = vn.merge([parts[i], right])
    return parts[0]


def arrow_table(n, seed):
    rng = random.Random(seed)
    return pa.table({
        "i": pa.array([rng.randrange(-10**6, 10**6) if rng.random() > 0.1 else None
                       for _ in range(n)], pa.int64()),
        "f": pa.array([rng.gauss(1e6, 3.0) for _ in range(n)], pa.float64()),
        "s": pa.array([f"t{rng.randrange(3000)}" for _ in range(n)]),
        "b": pa.array([rng.random() < 0.3 for _ in range(n)]),
        # past the exact-set limit: the overflow flag has to merge too
        "u": pa.array(range(n), pa.int64()),
    })


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_merge_trees_over_random_partitions(seed):
    table = arrow_table(120_000, seed)
    rng = random.Random(seed)
    cuts = sorted(rng.sample(range(1, table.num_rows), rng.randrange(2, 9)))
    bounds = [0] + cuts + [table.num_rows]
    parts = [vn.partial(table.slice(a, b - a)) for a, b in zip(bounds, bounds[1:])]
    got = random_tree_merge(parts, rng).finalize()
    want = vn.profile(table)
    assert_same_profile(got, want)
    assert not got.columns[4].exact_unique_valid


def test_bytes_pickle_and_finalize_leave_the_partial_whole(table_files):
    whole, _ = table_files
    p = vn.partial(whole)
    first = p.finalize().to_json()
    assert p.finalize().to_json() == first
    again = vn.PartialProfile.from_bytes(p.to_bytes())
    assert again.finalize().to_json() == first
    assert pickle.loads(pickle.dumps(p)).finalize().to_json() == first
    assert p.column_names == HEADER.split(",")
    assert p.num_rows == 30000 and p.sources == [whole]


def _partial_in_worker(path):
    return vn.partial(path)


def test_partial_returns_from_a_worker_process(table_files):
    whole, _ = table_files
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        p = pool.apply(_partial_in_worker, (whole,))
    assert_same_profile(p.finalize(), vn.profile(whole))


def test_sampled_merges_into_sampled(table_files):
    whole, _ = table_files
    full = vn.partial(whole)
    sampled = vn.partial(whole, is_sampled=True, sample_size=1000)
    merged = vn.merge([full, sampled])
    assert merged.is_sampled and merged.finalize().is_sampled
    assert not full.is_sampled  # merge() leaves its inputs alone


def test_merge_names_the_first_column_that_differs(write_file):
    a = vn.partial(write_file("a.csv", "x,y,z\n1,2,3\n"))
    b = vn.partial(write_file("b.csv", "x,w,z\n1,2,3\n"))
    with pytest.raises(ValueError, match="column 1 is 'y' in one and 'w' in the other"):
        a.merge(b)
    with pytest.raises(ValueError, match="at least one"):
        vn.merge([])


def test_bad_bytes_are_refused(write_file):
    good = vn.partial(write_file("g.csv", "x,y\n1,a\n2,b\n")).to_bytes()
    newer = good[:8] + (99).to_bytes(4, "little") + good[12:]
    flipped = good[:40] + bytes([good[40] ^ 1]) + good[41:]
    cases = {
        b"": "no bytes",
        b"\x89PNG\r\n\x1a\n" + good[8:]: "not a vorna partial profile",
        good[:-3]: "truncated",
        flipped: "checksum mismatch",
        newer: "format version 99 was written by a newer vorna",
    }
    for data, message in cases.items():
        with pytest.raises(ValueError, match=message):
            vn.PartialProfile.from_bytes(data)


def test_fuzz_seeds_are_partials_the_reader_accepts(tmp_path, write_file):
    # The decoder's fuzz seeds are written by hand in the byte form; refused,
    # they would only ever test the first refusal.
    import struct
    import subprocess
    import sys
    import zlib

    version = vn.partial(write_file("v.csv", "x\n1\n")).to_bytes()[8:12]
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "..", "fuzz", "make_seeds.py"),
                    str(tmp_path)], check=True)
    seeds = sorted((tmp_path / "fuzz_partial_decode").iterdir())
    assert seeds
    for seed in seeds:
        payload = seed.read_bytes()[1:]  # byte 0 odd: a payload to wrap in a header
        header = b"VRNPART\n" + version + struct.pack("<IQ", zlib.crc32(payload), len(payload))
        try:
            vn.PartialProfile.from_bytes(header + payload).finalize()
        except ValueError as e:
            raise AssertionError(f"seed {seed.name}: {e}") from e


def test_many_files_refusals(tmp_path, write_file):
    ok = write_file("ok.csv", "a,b\n1,2\n")
    renamed = write_file("renamed.csv", "a,c\n1,2\n")
    longer = write_file("longer.csv", "a,b,c\n1,2,3\n")
    (tmp_path / "empty_dir").mkdir()
    cases = [
        ([], "the list of paths is empty"),
        (str(tmp_path / "nothing*.csv"), "No files match the pattern '.*nothing\\*.csv'"),
        (str(tmp_path / "empty_dir"), "No CSV files in directory '.*empty_dir'"),
        ([ok, renamed], "'.*renamed.csv' does not have the header of '.*ok.csv': column 1 "
                        "is 'c' where the first file has 'b'"),
        ([ok, longer], "'.*longer.csv' .* it has 3 columns, the first file 2: 'c' is extra"),
    ]
    for source, message in cases:
        with pytest.raises(ValueError, match=message):
            vn.profile(source)
        with pytest.raises(ValueError, match=message):
            vn.partial(source)


def test_range_and_kind_refusals(write_file):
    path = write_file("r.csv", "a,b\n1,2\n")
    with pytest.raises(ValueError, match="outside"):
        vn.partial(path, byte_range=(0, 10**6))
    with pytest.raises(ValueError, match="3 column kinds given"):
        vn.partial(path, kinds=["int", "int", "int"])
    with pytest.raises(ValueError, match="unknown column kind 'number'"):
        vn.partial(path, kinds=["int", "number"])
    with pytest.raises(ValueError, match="parts must be a positive int"):
        vn.plan_ranges(path, 0)


def test_files_whose_samples_type_other_columns_numeric(write_file):
    # The first file's sample types c as text, the second's as numbers: pair
    # records exist for c in one file only, so its pairs are left out while
    # a-b keeps the rows of both files.
    first = write_file("t1.csv", "a,b,c\n" + "".join(f"{i},{2 * i},x{i}\n" for i in range(50)))
    second = write_file("t2.csv", "a,b,c\n" + "".join(f"{i},{2 * i},{i}\n" for i in range(50)))
    p = vn.profile([first, second])
    assert p.num_rows == 100
    pairs = {(c.col_a, c.col_b): c.r for c in p.correlations}
    assert pairs[("a", "b")] == pytest.approx(1.0)
    assert not any("c" in k for k in pairs)
    assert p.warnings == ["Column 'c': correlations left out, since some merged parts did not "
                          "read it as numbers"]
