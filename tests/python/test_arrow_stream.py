"""The stream road: vorna.profile on anything exporting __arrow_c_stream__
(and the one-column and lazy inputs), read natively by ArrowStreamProfiler."""

import datetime
import decimal
import gc
import os
import random
import subprocess
import sys
import textwrap
import time

import pytest

pa = pytest.importorskip("pyarrow")
from pyarrow.cffi import ffi  # noqa: E402

import brisvel_core  # noqa: E402
from brisvel_core import ArrowProfiler, ArrowStreamProfiler  # noqa: E402
import vorna  # noqa: E402
from conftest import STAT_FIELDS, column_stats  # noqa: E402

def stats(column):
    return column_stats(column, ["name"] + STAT_FIELDS)


def all_stats(profile):
    return [stats(c) for c in profile.columns]


# Moments are summed in blocks that never cross a batch's end, so the same
# rows in other batches may round differently in the last bits.
MOMENTS = ("mean", "variance", "stddev", "skewness", "kurtosis")


def assert_same_table(got, want):
    """Every statistic equal; the moments and r within 1e-12 relative."""
    g, w = all_stats(got), all_stats(want)
    for gc, wc in zip(g, w):
        for f in MOMENTS:
            assert gc.pop(f) == pytest.approx(wc.pop(f), rel=1e-12, abs=1e-12), (gc["name"], f)
    assert g == w
    assert [(c.col_a, c.col_b) for c in got.correlations] == [
        (c.col_a, c.col_b) for c in want.correlations]
    for gc, wc in zip(got.correlations, want.correlations):
        assert gc.r == pytest.approx(wc.r, rel=1e-12)


def via_arrow_profiler(table):
    """The same table fed batch by batch to the listed-format ArrowProfiler."""
    profiler = ArrowProfiler("t", table.num_rows)
    for batch in table.to_batches() or [table.schema.empty_table().to_batches()]:
        schema = ffi.new("struct ArrowSchema*")
        array = ffi.new("struct ArrowArray*")
        batch._export_to_c(int(ffi.cast("uintptr_t", array)), int(ffi.cast("uintptr_t", schema)))
        profiler.consume_batch(int(ffi.cast("uintptr_t", schema)),
                               int(ffi.cast("uintptr_t", array)))
    return profiler.finalize()


def stream_profile(*sources, threads=0, name="t"):
    profiler = ArrowStreamProfiler(name, threads=threads)
    for source in sources:
        profiler.consume_stream(source)
    return profiler.finalize()


def mixed_data(rows, seed=3):
    rng = random.Random(seed)
    return {
        "n": [None if rng.random() < 0.1 else rng.randint(-10**6, 10**6) for _ in range(rows)],
        "x": [None if rng.random() < 0.1 else rng.uniform(-50, 50) for _ in range(rows)],
        "s": [None if rng.random() < 0.1 else rng.choice(["ant", "bee", "cat", "", "dromedary"])
              for _ in range(rows)],
        "b": [None if rng.random() < 0.1 else rng.random() < 0.3 for _ in range(rows)],
    }


REFERENCE = mixed_data(500)


def reference_table():
    return pa.table({"n": pa.array(REFERENCE["n"], pa.int64()), "x": REFERENCE["x"],
                     "s": REFERENCE["s"], "b": REFERENCE["b"]})


# --- every kind of input gives the statistics of the same table ---------------

def _pandas(frame_only=True):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({k: pd.array(v, dtype=t) for (k, v), t in
                          zip(REFERENCE.items(), ["Int64", "Float64", "string", "boolean"])})
    return frame


INPUTS = {
    "pyarrow Table": lambda: reference_table(),
    "pyarrow Table in chunks": lambda: pa.Table.from_batches(
        reference_table().to_batches(max_chunksize=37)),
    "RecordBatchReader": lambda: pa.RecordBatchReader.from_batches(
        reference_table().schema, reference_table().to_batches(max_chunksize=100)),
    "polars DataFrame": lambda: pytest.importorskip("polars").DataFrame(REFERENCE),
    "polars LazyFrame": lambda: pytest.importorskip("polars").LazyFrame(REFERENCE),
    "pandas DataFrame": _pandas,
}


@pytest.mark.parametrize("kind", sorted(INPUTS))
def test_every_table_input_profiles_as_the_same_table(kind):
    source = INPUTS[kind]()
    profile = vorna.profile(source)
    expected = via_arrow_profiler(reference_table())
    assert_same_table(profile, expected)
    assert (profile.num_rows, profile.num_cols, profile.file_name) == (500, 4, "<dataframe>")


def test_one_column_inputs_take_their_series_name():
    pl = pytest.importorskip("polars")
    pd = pytest.importorskip("pandas")
    values = REFERENCE["n"]
    expected = via_arrow_profiler(pa.table({"n": pa.array(values, pa.int64())}))
    for source, name in [
        (pl.Series("n", values), "n"),
        (pd.Series(values, name="n", dtype="Int64"), "n"),
        (pa.array(values, pa.int64()), "<dataframe>"),
        (pa.chunked_array([values[:200], values[200:]], pa.int64()), "<dataframe>"),
    ]:
        profile = vorna.profile(source)
        assert profile.file_name == name, type(source)
        (column,) = profile.columns
        got, want = stats(column), stats(expected.columns[0])
        if name == "<dataframe>":
            assert got.pop("name") == "values"
            got["name"] = "n"
        for f in MOMENTS:
            assert got.pop(f) == pytest.approx(want.pop(f), rel=1e-12), (type(source), f)
        assert got == want, type(source)
    # An explicit name names the profile, and an unnamed array's column.
    named = vorna.profile(pa.array([1, 2]), name="ids")
    assert (named.file_name, named.columns[0].name) == ("ids", "ids")


def test_columns_spread_over_the_pool_give_the_serial_result():
    # Batches of 20000 rows x 5 columns are spread over the pool; one of
    # 70000 rows is spread a window of rows at a time.
    data = mixed_data(90000, seed=11)
    data["y"] = [None if v is None else v * 3 + 1 for v in data["x"]]
    whole = pa.table(data)
    table = pa.Table.from_batches(whole.slice(0, 20000).to_batches()
                                  + whole.slice(20000).combine_chunks().to_batches())
    assert [b.num_rows for b in table.to_batches()] == [20000, 70000]
    serial = stream_profile(table, threads=1)
    for threads in (2, 4):
        spread = stream_profile(table, threads=threads)
        assert all_stats(spread) == all_stats(serial)
        assert [(c.col_a, c.col_b, c.r) for c in spread.correlations] == [
            (c.col_a, c.col_b, c.r) for c in serial.correlations]
    assert all_stats(serial) == all_stats(via_arrow_profiler(table))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_profiler_used_before_a_fork_goes_on_in_the_child():
    # The pool a profiler used in the parent has no threads in a forked
    # child; the child must take its own rather than wait for them forever.
    table = pa.table(mixed_data(30000, seed=5))
    profiler = ArrowStreamProfiler(name="t", threads=2)
    profiler.consume_stream(table)
    want = all_stats(stream_profile(pa.concat_tables([table, table]), threads=2))
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child reports through its exit code
        os.close(read)
        try:
            profiler.consume_stream(table)
            ok = all_stats(profiler.finalize()) == want
        except BaseException:
            ok = False
        os.write(write, b"1" if ok else b"0")
        os._exit(0)
    os.close(write)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.05)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        pytest.fail("the forked child hung on the parent's pool")
    assert os.read(read, 1) == b"1"
    os.close(read)
    profiler.consume_stream(table)  # and the parent's pool still works
    assert profiler.rows == 60000


# --- formats only the stream road reads ---------------------------------------

def _plain(values, typ):
    return pa.array(values, typ)


READ_AS = [
    # (stream column, the plain column it must profile as)
    ("string_view", lambda: pa.array(["a", None, "a long text past twelve bytes", ""],
                                      pa.string_view()),
     lambda: _plain(["a", None, "a long text past twelve bytes", ""], pa.string())),
    ("binary_view", lambda: pa.array([b"xy", b"0123456789abcdef", None], pa.binary_view()),
     lambda: _plain(["xy", "0123456789abcdef", None], pa.string())),
    ("binary", lambda: pa.array([b"q", None, b"rr"], pa.binary()),
     lambda: _plain(["q", None, "rr"], pa.string())),
    ("large_binary", lambda: pa.array([b"q", b"", b"rr"], pa.large_binary()),
     lambda: _plain(["q", "", "rr"], pa.large_string())),
    ("dictionary", lambda: pa.DictionaryArray.from_arrays(
        pa.array([2, 0, None, 2, 1], pa.int8()), pa.array(["lo", None, "hi"])),
     lambda: _plain(["hi", "lo", None, "hi", None], pa.string())),
    ("sliced dictionary of ints", lambda: pa.DictionaryArray.from_arrays(
        pa.array([0, 1, 1, 0, 1, 0], pa.uint32()), pa.array([7, -3])).slice(2, 3),
     lambda: _plain([-3, 7, -3], pa.int64())),
    ("dictionary of string views", lambda: pa.DictionaryArray.from_arrays(
        pa.array([1, 0, 1], pa.int32()), pa.array(["u", "a value of 20 bytes."], pa.string_view())),
     lambda: _plain(["a value of 20 bytes.", "u", "a value of 20 bytes."], pa.string())),
    ("decimal128", lambda: pa.array([decimal.Decimal("1.25"), None, decimal.Decimal("-20.50")],
                                     pa.decimal128(10, 2)),
     lambda: _plain([1.25, None, -20.5], pa.float64())),
    ("decimal256", lambda: pa.array([decimal.Decimal("0.1"), decimal.Decimal("12345678.9")],
                                     pa.decimal256(40, 1)),
     lambda: _plain([0.1, 12345678.9], pa.float64())),
    ("decimal of negative scale", lambda: pa.array([decimal.Decimal("1.2E+3")],
                                                    pa.decimal128(5, -2)),
     lambda: _plain([1200.0], pa.float64())),
    ("duration", lambda: pa.array([5, None, -7], pa.duration("ms")),
     lambda: _plain([5, None, -7], pa.timestamp("ms"))),
]


def test_pairs_skip_nulls_and_non_finite_values_across_windows():
    # The pair kernel takes each pair column's rows a window at a time with
    # NaN where a row has no number; a row where either column is null, NaN
    # or infinite takes no part. One batch of 70000 rows spans several
    # windows; r is checked against the rows both columns hold.
    import numpy as np

    rng = np.random.default_rng(5)
    n = 70000
    base = rng.normal(size=n)
    x = base * 2 + rng.normal(size=n) * 0.1
    x[rng.random(n) < 0.01] = np.inf
    x[rng.random(n) < 0.01] = np.nan
    x_null = rng.random(n) < 0.05
    i64 = np.round(base * 1000).astype(np.int64)
    f32 = (-base + rng.normal(size=n) * 0.2).astype(np.float32)
    f32[rng.random(n) < 0.01] = -np.inf
    i32 = (base * 100).astype(np.int32)
    table = pa.table({
        "x": pa.array(x, mask=x_null),
        "i64": pa.array(i64),
        "f32": pa.array(f32, mask=rng.random(n) < 0.05),
        "i32": pa.array(i32),
    })
    serial = stream_profile(table, threads=1)
    spread = stream_profile(table, threads=2)
    assert [(c.col_a, c.col_b, c.r) for c in spread.correlations] == [
        (c.col_a, c.col_b, c.r) for c in serial.correlations]

    def present(name):
        col = table.column(name).to_numpy(zero_copy_only=False).astype(float)
        return np.where(np.isfinite(col), col, np.nan)

    got = {(c.col_a, c.col_b): c.r for c in serial.correlations}
    names = ["x", "i64", "f32", "i32"]
    for a in range(4):
        for b in range(a + 1, 4):
            u, v = present(names[a]), present(names[b])
            both = ~np.isnan(u) & ~np.isnan(v)
            want = np.corrcoef(u[both], v[both])[0, 1]
            assert got[(names[a], names[b])] == pytest.approx(want, rel=1e-12)


@pytest.mark.parametrize("label, column, plain", READ_AS, ids=[r[0] for r in READ_AS])
def test_formats_read_as_their_values(label, column, plain):
    got = stream_profile(pa.table({"c": column()}))
    expected = via_arrow_profiler(pa.table({"c": plain()}))
    assert_same_table(got, expected)
    is_decimal = label.startswith("decimal")
    assert bool(got.warnings) == is_decimal
    if is_decimal:
        (note,) = got.warnings
        assert note.startswith("Column 'c' has decimal format 'd:") and "binary64" in note


def test_a_decimal_past_2_to_the_64_keeps_its_magnitude():
    big = decimal.Decimal("123456789012345678901234567.5")
    (col,) = stream_profile(pa.table({"d": pa.array([big, -big], pa.decimal128(38, 1))})).columns
    assert (col.val_min, col.val_max) == (-float(big), float(big))


def test_dates_times_and_timestamps_are_read_as_before():
    table = pa.table({
        "d32": pa.array([datetime.date(2024, 1, 2), None], pa.date32()),
        "d64": pa.array([datetime.date(1970, 1, 2)] * 2, pa.date64()),
        "t": pa.array([1, 2], pa.time32("ms")),
        "ts": pa.array([1_700_000_000_000_000, None], pa.timestamp("us", tz="UTC")),
    })
    assert all_stats(stream_profile(table)) == all_stats(via_arrow_profiler(table))


def test_unsupported_formats_still_warn(capfd):
    table = pa.table({"l": pa.array([[1], None], pa.list_(pa.int64())), "n": [1, 2]})
    profile = stream_profile(table)
    line = ("Column 'l' has unsupported Arrow format '+l' - falling back to all-null "
            "processing.")
    assert capfd.readouterr().err == "[vorna warning] " + line + "\n"
    assert profile.warnings == [line]
    assert (profile.columns[0].type_str, profile.columns[0].null_count) == ("unknown", 2)


# --- streaming: counting, memory, failures and release --------------------------

def _tracked_reader(schema, batches, log):
    """A reader over a generator; `log` records each pull and the close."""
    def generate():
        try:
            for batch in batches:
                log.append(("pull", pa.total_allocated_bytes()))
                yield batch() if callable(batch) else batch
        finally:
            log.append(("closed", None))
    return pa.RecordBatchReader.from_batches(schema, generate())


def test_rows_are_counted_as_they_stream_and_batches_let_go():
    rows = 1 << 17  # 1 MiB per batch of int64
    schema = pa.schema([("v", pa.int64())])
    log = []
    baseline = pa.total_allocated_bytes()
    make = [lambda k=k: pa.record_batch([pa.array(range(k, k + rows), pa.int64())], schema=schema)
            for k in range(12)]
    profile = vorna.profile(_tracked_reader(schema, make, log))
    assert profile.num_rows == 12 * rows
    assert profile.columns[0].val_max == 11 + rows - 1
    # When a batch is made, the earlier ones are gone: no read-ahead.
    held = max(b for what, b in log if what == "pull") - baseline
    assert held < 2 * rows * 8, held
    gc.collect()
    assert log[-1] == ("closed", None)


def test_producer_failure_midway_gives_its_error_and_no_profile():
    schema = pa.schema([("v", pa.int64())])

    def failing():
        raise ValueError("the source went away")

    log = []
    reader = _tracked_reader(schema, [pa.record_batch([pa.array([1, 2])], schema=schema),
                                      failing], log)
    with pytest.raises(RuntimeError) as err:
        vorna.profile(reader, name="feed")
    message = str(err.value)
    assert message.startswith("[vorna] Arrow stream 'feed' failed at batch 1 (after 2 rows): ")
    assert "ValueError: the source went away" in message
    del reader
    gc.collect()
    assert log[-1] == ("closed", None)  # the stream was released

    profiler = ArrowStreamProfiler("feed")
    with pytest.raises(RuntimeError):
        profiler.consume_stream(_tracked_reader(
            schema, [pa.record_batch([pa.array([1])], schema=schema), failing], []))
    with pytest.raises(RuntimeError, match="no profile is made from part of it"):
        profiler.finalize()


SCHEMA_CHANGES = [
    ({"a": [1], "c": ["x"]},
     "[vorna] Arrow batch schema mismatch at column 1: expected name='b', format='u'; "
     "got name='c', format='u'"),
    ({"a": pa.array([1], pa.int32()), "b": ["x"]},
     "[vorna] Arrow batch schema mismatch at column 0: expected name='a', format='l'; "
     "got name='a', format='i'"),
    ({"a": [1]}, "[vorna] Arrow batch column count mismatch: schema=1 array=1 expected=2"),
]


@pytest.mark.parametrize("second, message", SCHEMA_CHANGES)
def test_schema_change_midway_gives_the_batch_mismatch_message(second, message):
    first = pa.table({"a": [1, 2], "b": ["x", None]})
    log = []
    changed = _tracked_reader(pa.table(second).schema, [pa.table(second).to_batches()[0]], log)
    profiler = ArrowStreamProfiler("t")
    profiler.consume_stream(first)
    with pytest.raises(RuntimeError) as err:
        profiler.consume_stream(changed)
    assert str(err.value) == message
    del changed
    gc.collect()
    assert log[-1] == ("closed", None)


def test_lazy_frame_batches_with_a_changed_schema_are_refused():
    pl = pytest.importorskip("polars")
    lazy = pl.concat([pl.LazyFrame({"a": [1, 2]}), pl.LazyFrame({"a": [3]})])
    assert vorna.profile(lazy).num_rows == 3
    profiler = ArrowStreamProfiler("t")
    profiler.consume_stream(pl.DataFrame({"a": [1]}))
    with pytest.raises(RuntimeError, match="schema mismatch at column 0"):
        profiler.consume_stream(pl.DataFrame({"a": ["x"]}))


def test_capsules_are_taken_once_and_checked():
    table = pa.table({"a": [1, 2]})
    capsule = table.__arrow_c_stream__()
    profiler = ArrowStreamProfiler("t")
    assert profiler.consume_stream(capsule) == 2
    with pytest.raises(RuntimeError, match="already consumed"):
        ArrowStreamProfiler("t").consume_stream(capsule)
    with pytest.raises(TypeError, match="arrow_array_stream"):
        ArrowStreamProfiler("t").consume_stream(table.schema.__arrow_c_schema__())
    with pytest.raises(TypeError, match="__arrow_c_stream__"):
        ArrowStreamProfiler("t").consume_stream([1, 2])
    assert (profiler.rows, profiler.finalize().num_rows) == (2, 2)


def test_empty_stream_keeps_its_columns():
    schema = pa.schema([("a", pa.int64()), ("s", pa.string_view())])
    profile = vorna.profile(pa.RecordBatchReader.from_batches(schema, []))
    assert [(c.name, c.type_str, c.total_count) for c in profile.columns] == [
        ("a", "int", 0), ("s", "str", 0)]


# --- without pyarrow ----------------------------------------------------------

WITHOUT_PYARROW = textwrap.dedent("""
    import sys
    sys.modules["pyarrow"] = None  # any import of pyarrow now fails
    import polars as pl
    import vorna
    frame = pl.DataFrame({"n": [1, None, 3], "s": ["a", "b", None],
                          "c": pl.Series(["u", "v", "u"], dtype=pl.Categorical)})
    for source in (frame, frame.lazy(), frame["s"]):
        p = vorna.profile(source)
        print(p.num_rows, [(c.name, c.type_str, c.null_count) for c in p.columns])
    try:
        import pandas as pd
    except ImportError:
        print("no pandas")
    else:
        try:
            vorna.profile(pd.DataFrame({"a": [1]}))
        except ImportError as exc:
            print("ImportError:", exc)
""")


def test_polars_profiles_without_pyarrow():
    pytest.importorskip("polars")
    done = subprocess.run([sys.executable, "-c", WITHOUT_PYARROW], capture_output=True,
                          text=True, env=dict(os.environ), timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    columns = "[('n', 'int', 1), ('s', 'str', 1), ('c', 'str', 0)]"
    assert lines[:3] == ["3 " + columns, "3 " + columns, "3 [('s', 'str', 1)]"]
    if lines[3] != "no pandas":
        assert lines[3].startswith("ImportError: profiling a pandas DataFrame needs pyarrow "
                                   "(pip install pyarrow)")


def test_other_threads_run_while_a_stream_is_recorded():
    import threading

    import pyarrow.compute as pc

    values = pa.array(range(500_000), pa.int64())
    table = pa.table({"v": values, "s": pc.cast(pc.divide(values, 7), pa.string())})
    ticks = [0]
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        profiler = ArrowStreamProfiler("t", threads=1)
        before = ticks[0]
        profiler.consume_stream(table)
        during = ticks[0] - before
    finally:
        stop.set()
        ticker.join()
    # With the interpreter lock held throughout, the ticker could not move.
    assert during > 100, during
