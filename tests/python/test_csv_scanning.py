"""End-to-end CSV scanning: dialect handling, the record limit, and profiles
that must not depend on how the file was cut into chunks or on which byte
scanner ran."""

import json
import math
import os
import random
import subprocess
import sys

import pytest

import brisvel_core

RECORD_LIMIT = 67108864
TOO_LONG = (
    "ProfileBuilder::build: A single CSV line exceeded 64 MB \u2014 the file may be "
    "binary or corrupt. Vorna supports text CSV files only."
)

# Fields whose value depends on the order in which partial results meet:
# compared with a relative tolerance across chunkings.
MOMENTS = {"mean", "stddev", "variance", "skewness", "kurtosis", "mean_str_len"}
# Built from a bounded random sample whose merge depends on the chunking.
CHUNK_DEPENDENT = {"histogram_bins"}


def column_fields(column):
    out = {}
    for name in dir(column):
        if name.startswith("_"):
            continue
        value = getattr(column, name)
        if callable(value):
            continue
        scalar = value is None or isinstance(value, (str, int, float, bool))
        out[name] = value if scalar else list(value)
    return out


def snapshot(profile):
    """Every reported value of a profile except its timing."""
    return {
        "num_rows": profile.num_rows,
        "num_cols": profile.num_cols,
        "num_numeric": profile.num_numeric,
        "num_string": profile.num_string,
        "overall_null_pct": profile.overall_null_pct,
        "total_null_cells": profile.total_null_cells,
        "total_cells": profile.total_cells,
        "is_sampled": profile.is_sampled,
        "correlation_skipped": profile.correlation_skipped,
        "correlations": sorted(
            (c.col_a, c.col_b, c.r, c.direction, c.strength) for c in profile.correlations
        ),
        "columns": [column_fields(c) for c in profile.columns],
    }


def column(profile, name):
    return next(c for c in profile.columns if c.name == name)


# ---- dialect ---------------------------------------------------------------

DIALECT_CASES = [
    # (id, file bytes, profile kwargs, column, expected distinct values, rows)
    ("quotes", b'a\n"x,y"\n"say ""hi"""\n""\nplain\n', {}, "a", ["plain", "say \"hi\"", "x,y"], 4),
    ("quoted_line_break", b'a,b\n"line1\nline2",1\nz,2\n', {}, "a", ["line1\nline2", "z"], 2),
    ("escape", b'a\n"p\\"q"\n"r\\,s"\n', {"escape_char": ord("\\")}, "a", ['p"q', "r,s"], 2),
    ("crlf", b"a,b\r\nx,1\r\ny,2\r\n", {}, "a", ["x", "y"], 2),
    ("cr_cr_lf_keeps_one_cr", b"a,b\r\nx,y\r\r\n", {}, "b", ["y\r"], 1),
    ("byte_order_mark", b"\xef\xbb\xbfa,b\nx,1\n", {}, "a", ["x"], 1),
    ("blank_lines_in_middle", b"a,b\nx,1\n\n\ny,2\n", {}, "a", ["x", "y"], 2),
    (
        "semicolon_and_single_quote",
        b"a;b\n'x;y';1\n",
        {"delimiter": ord(";"), "quote_char": ord("'")},
        "a",
        ["x;y"],
        1,
    ),
]


@pytest.mark.parametrize(
    "content,kwargs,name,values,rows",
    [case[1:] for case in DIALECT_CASES],
    ids=[case[0] for case in DIALECT_CASES],
)
def test_dialect(write_file, content, kwargs, name, values, rows):
    p = brisvel_core.profile(write_file("d.csv", content), **kwargs)
    assert p.num_rows == rows
    assert column(p, name).top_values == values


def test_blank_last_line_is_a_row_of_one_empty_field(write_file):
    one = brisvel_core.profile(write_file("one.csv", "a\nx\ny\n\n"))
    assert one.num_rows == 3
    assert column(one, "a").null_count == 1
    two = brisvel_core.profile(write_file("two.csv", "a,b\nx,1\n\n"))
    assert two.num_rows == 1
    assert [c.parse_error_count for c in two.columns] == [1, 1]


def test_malformed_rows_count_on_every_column(write_file):
    p = brisvel_core.profile(write_file("m.csv", "a,b\n1,2\n3\n4,5,6\n7,8\n"))
    assert p.num_rows == 2
    for c in p.columns:
        assert (c.total_count, c.parse_error_count, c.valid_count) == (4, 2, 2)
        assert c.type_str == "int"


def test_null_texts_in_any_case(write_file):
    cells = ["na", "N/A", "nUlL", "None", "NaN", "#n/a", "?", '""', "NA ", " NA", "-nan", "abc"]
    p = brisvel_core.profile(write_file("n.csv", "v\n" + "\n".join(cells) + "\nlast\n"))
    c = column(p, "v")
    assert c.null_count == 8
    assert c.top_values == [" NA", "-nan", "NA ", "abc", "last"]


def test_sampling_stops_after_the_row_limit(write_file):
    rows = "".join(f"{i}\n" for i in range(100))
    path = write_file("s.csv", "v\n1,extra\n" + rows)
    p = brisvel_core.profile(path, is_sampled=True, sample_size=10)
    assert p.is_sampled
    assert p.num_rows == 10
    c = column(p, "v")
    assert c.exact_int_sum == sum(range(10))
    assert c.parse_error_count == 1  # malformed rows are not counted as rows
    assert brisvel_core.profile(path, is_sampled=True, sample_size=1000).num_rows == 100


# ---- the record limit ------------------------------------------------------


@pytest.mark.parametrize("extra,fails", [(0, False), (1, True)], ids=["at_limit", "one_over"])
def test_record_length_limit(tmp_path, extra, fails):
    path = tmp_path / "long.csv"
    with open(path, "wb") as f:
        f.write(b"h\nshort\n")
        f.write(b"x" * (RECORD_LIMIT + extra))
        f.write(b"\r\nafter\n")  # the CR and LF are not part of the record
    if fails:
        with pytest.raises(RuntimeError) as err:
            brisvel_core.profile(str(path))
        assert str(err.value) == TOO_LONG
    else:
        p = brisvel_core.profile(str(path))
        assert p.num_rows == 3
        assert column(p, "h").max_str_len == RECORD_LIMIT


# ---- chunking and scanner variants do not change the profile -----------------


def mixed_rows(rng, n):
    cities = ["Lisbon", "Porto", '"Faro, PT"', '"say ""x"""', "NA", ""]
    rows = []
    for i in range(n):
        score = "" if i % 11 == 0 else str(rng.randint(-50, 50))
        mixed = "n/a" if i % 97 == 0 else str(rng.randint(0, 9))
        ratio = f"{rng.uniform(-1e3, 1e3):.6f}" if i % 13 else "NaN"
        flag = rng.choice(["true", "false", "yes", "no"])
        big = str(2**63 + rng.randint(0, 1000)) if i % 5 == 0 else str(rng.randint(0, 2**62))
        text = rng.choice(cities)
        rows.append(f"{i},{score},{ratio},{ratio},{flag},{big},{mixed},{text}")
    rows[3] = rows[3].replace(",", ",x", 1)  # one mismatch in the int column `score`
    return rows


HEADER = "id,score,ratio,twin,flag,big,mixed,city"


def assert_same_profile(a, b, rel=1e-9, skip=()):
    sa, sb = snapshot(a), snapshot(b)
    ca, cb = sa.pop("columns"), sb.pop("columns")
    ra, rb = sa.pop("correlations"), sb.pop("correlations")
    assert sa == sb
    assert [r[:2] + r[3:] for r in ra] == [r[:2] + r[3:] for r in rb]
    for x, y in zip(ra, rb):
        assert x[2] == pytest.approx(y[2], rel=rel, abs=1e-12)
    assert len(ca) == len(cb)
    for x, y in zip(ca, cb):
        if x["name"] in skip:
            continue
        for key in x:
            if key in CHUNK_DEPENDENT:
                continue
            if key in MOMENTS:
                assert x[key] == pytest.approx(y[key], rel=rel, abs=1e-12), (x["name"], key)
            else:
                assert x[key] == y[key], (x["name"], key)


def test_profile_does_not_depend_on_the_chunking(write_file, capfd, monkeypatch):
    rows = mixed_rows(random.Random(7), 220)
    single = "\n".join([HEADER] + rows) + "\n"
    assert len(single) < 16384  # one chunk, one thread
    # Blank lines change nothing in the table but push the file over the
    # one-thread size, so the same rows are split over several chunks.
    padded = HEADER + "\n" + "".join("\n" * 80 + r + "\n" for r in rows)
    assert len(padded) > 16384

    monkeypatch.setenv("VORNA_VERBOSE", "1")
    one = brisvel_core.profile(write_file("one.csv", single), correlate=True)
    assert "1 threads processed" in capfd.readouterr().err
    many = brisvel_core.profile(write_file("many.csv", padded), correlate=True)
    if (os.cpu_count() or 1) > 1:
        assert "1 threads processed" not in capfd.readouterr().err
    assert one.num_rows == 220
    assert_same_profile(one, many)


def test_quoted_line_break_gives_the_same_profile_as_split_chunks(write_file):
    # A quoted line break in the last row forces one chunk; the same rows
    # with a plain text there are cut into several. Only that cell differs.
    rows = mixed_rows(random.Random(11), 3000)
    head = "\n".join([HEADER] + rows[:-1]) + "\n" + rows[-1].rsplit(",", 1)[0]
    assert len(head) > 16384
    one = brisvel_core.profile(write_file("quoted.csv", head + ',"a\nb"\n'), correlate=True)
    many = brisvel_core.profile(write_file("plain.csv", head + ",a b\n"), correlate=True)
    city_one, city_many = column(one, "city"), column(many, "city")
    assert set(city_one.top_values) - {"a\nb"} == set(city_many.top_values) - {"a b"}
    assert city_one.valid_count == city_many.valid_count
    assert_same_profile(one, many, skip=("city",))


@pytest.mark.parametrize("where", ["across_the_middle", "in_the_header", "in_the_last_record"])
def test_quoted_line_break_found_after_the_chunks_started(write_file, where):
    # Chunk tasks start on cuts at bare line feeds and learn of a quoted line
    # break only as they read; wherever it is, the profile must be the one of
    # the single chunk the file needs. A sampled run with a limit it never
    # reaches plans with the full pass first, so it is the reference (a cut at
    # a bare line feed would land inside the quoted field, or make rows of
    # the header's second line).
    rows = "".join(f"{i},x{i % 7},{i * 0.5}\n" for i in range(2500))
    if where == "across_the_middle":
        content = "a,b,c\n" + rows + '1,"' + "line\n" * 2000 + 'end",2\n' + rows
    elif where == "in_the_header":
        content = '"a\nz",b,c\n' + rows + rows
    else:
        content = "a,b,c\n" + rows + rows + '5,"p\nq",1\n'
    assert len(content) > 16384
    path = write_file("f.csv", content)
    got = snapshot(brisvel_core.profile(path, correlate=True))
    want = snapshot(brisvel_core.profile(path, correlate=True, is_sampled=True, sample_size=10**15))
    assert want.pop("is_sampled") and not got.pop("is_sampled")
    assert got == want
    if where != "in_the_header":  # there the header's second line opens a record to the end
        assert got["num_rows"] == 5001


SCANNER_SCRIPT = """
import json, sys
import brisvel_core
sys.path.insert(0, {tests!r})
from test_csv_scanning import snapshot
kwargs = json.loads(sys.argv[2])
profile = brisvel_core.profile(sys.argv[1], correlate=True, **kwargs)
print(json.dumps(snapshot(profile), sort_keys=True))
"""


@pytest.mark.parametrize("escape", [0, ord("\\")], ids=["no_escape", "backslash_escape"])
def test_forced_scalar_scanner_gives_the_identical_profile(write_file, escape):
    rng = random.Random(3)
    rows = []
    for i in range(4000):
        long_text = "".join(rng.choice("abc ,") for _ in range(rng.randint(0, 150)))
        quoted = '"' + long_text.replace('"', '""') + ('\\"' if escape and i % 3 == 0 else "") + '"'
        line_end = "\r" if i % 4 == 0 else ""
        rows.append(f"{i},{rng.random():.9f},{quoted},{rng.choice(['a', 'bb', 'NA'])}{line_end}")
    path = write_file("v.csv", "\n".join(["id,x,long,cat"] + rows) + "\n")
    module_dir = os.path.dirname(brisvel_core.__file__)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([module_dir, env.get("PYTHONPATH", "")])
    script = SCANNER_SCRIPT.format(tests=os.path.dirname(__file__))

    def run(force):
        env["VORNA_FORCE_SCALAR"] = force
        out = subprocess.run(
            [sys.executable, "-c", script, path, json.dumps({"escape_char": escape})],
            env=env, capture_output=True, text=True, check=True,
        )
        return out.stdout

    scalar = run("1")
    assert run("0") == scalar
    assert json.loads(scalar)["num_rows"] == 4000


HELPER_LINE = "cells are recorded on 2 threads"


def multi_line_rows(rng, n):
    """Rows of every kind of cell, with quoted line breaks that keep the file
    in one chunk, doubled quotes, nulls, mismatches and malformed rows."""
    rows = []
    for i in range(n):
        x = "" if i % 17 == 0 else f"{i * 0.5 + rng.uniform(-9, 9):.4f}"
        y = "" if i % 19 == 0 else f"{-3.0 * i + rng.gauss(0, 500):.3f}"
        count = "n/a" if i % 101 == 0 else str(rng.randint(-1000, 1000))
        flag = rng.choice(["true", "false", "yes", "no", "NA"])
        words = " ".join(rng.choice(["red", "green", "blue", "x,y"]) for _ in range(rng.randint(0, 5)))
        kind = rng.random()
        if kind < 0.1:
            note = ""
        elif kind < 0.3:
            note = '"' + words.replace(" ", "\n", 1) + '"'
        elif kind < 0.5:
            note = '"said ""' + words + '"" once"'
        else:
            note = '"' + words + '"' if "," in words else words
        row = f"{i},{x},{y},{count},{flag},{note}"
        if i % 211 == 0:
            row += ",extra"
        rows.append(row)
    return rows


@pytest.mark.parametrize(
    "kwargs,rows",
    [({}, 40000 - len(range(0, 40000, 211))), ({"is_sampled": True, "sample_size": 25000}, 25000)],
    ids=["whole_file", "sampled"],
)
def test_helper_thread_gives_the_identical_profile(write_file, capfd, monkeypatch, kwargs, rows):
    # A quoted line break keeps the whole file in one chunk, whose cells are
    # then recorded on two threads, divided by columns. Each column, and each
    # pair, still takes its values in row order: every number is the same as
    # on one thread, to the last bit.
    lines = multi_line_rows(random.Random(5), 40000)
    path = write_file("multi.csv", "\n".join(["id,x,y,count,flag,note"] + lines) + "\n")
    monkeypatch.setenv("VORNA_VERBOSE", "1")

    def run(no_helper):
        monkeypatch.setenv("VORNA_NO_HELPER_THREAD", no_helper)
        p = brisvel_core.profile(path, correlate=True, **kwargs)
        return json.dumps(snapshot(p), sort_keys=True), capfd.readouterr().err

    alone, err = run("1")
    assert HELPER_LINE not in err
    helped, err = run("0")
    if (os.cpu_count() or 1) > 1:
        assert HELPER_LINE in err
    assert helped == alone
    p = json.loads(alone)
    assert p["num_rows"] == rows
    assert [c[:2] for c in p["correlations"]] == [["id", "x"], ["id", "y"], ["x", "y"]]
