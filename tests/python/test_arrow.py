"""ArrowProfiler fed with real Arrow data exported by pyarrow through the C
Data Interface, and vorna's data-frame entry built on it."""

import math
import random
import struct

import pytest

pa = pytest.importorskip("pyarrow")
from pyarrow.cffi import ffi  # noqa: E402

import brisvel_core  # noqa: E402
from brisvel_core import ArrowProfiler  # noqa: E402
import vorna  # noqa: E402
from conftest import column_stats  # noqa: E402
from vorna.dataframe import profile_dataframe  # noqa: E402

EM_DASH = "\u2014"


def _addr(ptr):
    return int(ffi.cast("uintptr_t", ptr))


class Exported:
    """One record batch exported into fresh C structures."""

    def __init__(self, batch):
        self.schema = ffi.new("struct ArrowSchema*")
        self.array = ffi.new("struct ArrowArray*")
        batch._export_to_c(_addr(self.array), _addr(self.schema))

    @property
    def addresses(self):
        return _addr(self.schema), _addr(self.array)

    def feed(self, profiler):
        profiler.consume_batch(*self.addresses)

    def release_rest(self):
        """Releases whatever the profiler did not take over."""
        if self.array.release != ffi.NULL:
            self.array.release(self.array)
        if self.schema.release != ffi.NULL:
            self.schema.release(self.schema)


def batch_of(**columns):
    return pa.RecordBatch.from_pydict(columns)


def profile_batches(*batches, total_rows=None):
    rows = sum(b.num_rows for b in batches) if total_rows is None else total_rows
    profiler = ArrowProfiler("t", rows)
    for batch in batches:
        Exported(batch).feed(profiler)
    return profiler.finalize()


def by_name(profile):
    return {c.name: c for c in profile.columns}


def stats(column):
    return column_stats(column)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


# --- decoding of every supported format --------------------------------------

FORMATS = [
    # (arrow type, values, type_str, val_min, val_max, top_values)
    (pa.int8(), [-128, 5, None, 127], "int", -128, 127, ["-128", "127", "5"]),
    (pa.uint8(), [0, 255, None], "int", 0, 255, ["0", "255"]),
    (pa.int16(), [-32768, None, 32767], "int", -32768, 32767, ["-32768", "32767"]),
    (pa.uint16(), [65535, 1], "int", 1, 65535, ["1", "65535"]),
    (pa.int32(), [-(2**31), 2**31 - 1, None], "int", -(2**31), 2**31 - 1, None),
    (pa.uint32(), [2**32 - 1, 0], "int", 0, 2**32 - 1, ["0", "4294967295"]),
    (pa.int64(), [-(2**63), 2**63 - 1], "int", -(2**63), 2**63 - 1, None),
    (pa.uint64(), [2**64 - 1, 1, None], "int", 1, 2**64 - 1, ["1", "18446744073709551615"]),
    (pa.float16(), [2.0**-24, 65504.0, -0.5, None], "float", -0.5, 65504.0, None),
    (pa.float32(), [0.1, -3.5], "float", -3.5, f32(0.1), ["-3.500000", "0.100000"]),
    (pa.float64(), [2.5, None, -1e300], "float", -1e300, 2.5, None),
    (pa.bool_(), [True, False, None, True], "bool", 0.0, 1.0, []),
    (pa.string(), ["b", "", None, "a\u00e9"], "str", None, None, ["", "a\u00e9", "b"]),
    (pa.large_string(), ["zz", None, "zz"], "str", None, None, ["zz"]),
    # Dates, times and timestamps: the raw counts, whatever the unit.
    (pa.date32(), [19000, -5, None], "datetime", -5, 19000, None),
    (pa.date64(), [86_400_000, 0], "datetime", 0, 86_400_000, None),
    (pa.time32("s"), [59, 3600], "datetime", 59, 3600, None),
    (pa.time32("ms"), [1, None, 7], "datetime", 1, 7, None),
    (pa.time64("us"), [10, 2**40], "datetime", 10, 2**40, None),
    (pa.time64("ns"), [5], "datetime", 5, 5, None),
    (pa.timestamp("us", tz="UTC"), [1_700_000_000_000_000, None], "datetime",
     1_700_000_000_000_000, 1_700_000_000_000_000, None),
    (pa.timestamp("s"), [-1, 1], "datetime", -1, 1, None),
]


@pytest.mark.parametrize("typ, values, type_str, lo, hi, top", FORMATS,
                         ids=[str(f[0]) for f in FORMATS])
def test_every_format_decodes(typ, values, type_str, lo, hi, top):
    col = profile_batches(batch_of(x=pa.array(values, typ))).columns[0]
    present = [v for v in values if v is not None]
    assert col.type_str == type_str
    assert (col.total_count, col.null_count, col.non_null_count) == (
        len(values), len(values) - len(present), len(present))
    assert col.unique_approx == len(set(present))
    if lo is not None:
        assert (col.val_min, col.val_max) == (float(lo), float(hi))
    if top is not None:
        assert col.top_values == top
    if type_str == "str":
        assert col.max_str_len == max(len(v.encode()) for v in present)


def test_half_precision_is_widened_exactly():
    col = profile_batches(batch_of(h=pa.array([2.0**-24, 0.333251953125, -65504.0], pa.float16())))
    c = col.columns[0]
    assert (c.val_min, c.val_max) == (-65504.0, 0.333251953125)
    assert c.top_values == ["-65504.000000", "0.000000", "0.333252"]


def test_integer_statistics_are_exact():
    c = profile_batches(batch_of(v=pa.array([2**62, 2**62 - 1, -3], pa.int64()))).columns[0]
    assert c.is_pure_int64
    assert (c.exact_int_min, c.exact_int_max, c.exact_int_sum) == (-3, 2**62, 2**63 - 4)


# --- nulls, offsets, null_count ----------------------------------------------

SLICE_SOURCES = {
    "int64": pa.array([None if i % 5 == 0 else i * 7 - 40 for i in range(40)], pa.int64()),
    "float64": pa.array([None if i % 3 == 0 else i / 4 for i in range(40)], pa.float64()),
    "bool": pa.array([None if i % 7 == 0 else i % 3 == 0 for i in range(40)], pa.bool_()),
    "string": pa.array([None if i % 4 == 0 else "s%d" % i for i in range(40)]),
    "large_string": pa.array([None if i % 6 == 0 else "t" * (i % 5) for i in range(40)],
                             pa.large_string()),
    "half": pa.array([None if i % 5 == 1 else i / 8 for i in range(40)], pa.float16()),
}


@pytest.mark.parametrize("kind", sorted(SLICE_SOURCES))
def test_sliced_child_reads_from_its_offset(kind):
    # Offset 11: the first row sits mid-byte in the validity bitmap and in
    # the bit-packed values of a bool column.
    sliced = SLICE_SOURCES[kind].slice(11, 20)
    copy = pa.array(sliced.to_pylist(), sliced.type)
    exported = Exported(pa.RecordBatch.from_arrays([sliced], ["x"]))
    assert exported.array.children[0].offset == 11
    profiler = ArrowProfiler("t", 20)
    exported.feed(profiler)
    assert stats(profiler.finalize().columns[0]) == stats(
        profile_batches(pa.RecordBatch.from_arrays([copy], ["x"])).columns[0])


def test_struct_offset_shifts_every_child():
    # A sliced struct keeps its offset in the parent and its children whole.
    struct_array = pa.StructArray.from_arrays(
        [pa.array(range(30)), pa.array([str(i) for i in range(30)])], ["n", "s"]).slice(13, 9)
    schema = ffi.new("struct ArrowSchema*")
    array = ffi.new("struct ArrowArray*")
    struct_array._export_to_c(_addr(array), _addr(schema))
    assert array.offset == 13
    profiler = ArrowProfiler("t", 9)
    profiler.consume_batch(_addr(schema), _addr(array))
    n, s = profiler.finalize().columns
    assert (n.val_min, n.val_max, n.non_null_count) == (13.0, 21.0, 9)
    assert s.top_values == [str(i) for i in range(13, 22)]


def test_unknown_null_count_reads_the_bitmap():
    batch = batch_of(a=pa.array([1, None, 3, None]), b=pa.array(["x", None, None, "y"]))
    exported = Exported(batch)
    for i in range(2):
        exported.array.children[i].null_count = -1
    profiler = ArrowProfiler("t", 4)
    exported.feed(profiler)
    assert [stats(c) for c in profiler.finalize().columns] == [
        stats(c) for c in profile_batches(batch).columns]


def test_null_count_equal_to_length_means_all_null(capfd):
    # The buffers hold values, and one format is unsupported: neither matters.
    batch = batch_of(a=pa.array([1, 2, 3]), d=pa.array([1, 2, 3], pa.decimal128(5, 0)))
    exported = Exported(batch)
    for i in range(2):
        exported.array.children[i].null_count = 3
    profiler = ArrowProfiler("t", 3)
    exported.feed(profiler)
    a, d = profiler.finalize().columns
    assert (a.null_count, a.non_null_count, a.unique_approx) == (3, 0, 0)
    assert (d.type_str, d.null_count) == ("unknown", 3)
    assert capfd.readouterr().err == ""


def test_nonfinite_floats_are_nulls_outside_the_sketch():
    nan, inf = float("nan"), float("inf")
    batch = batch_of(
        g=pa.array([1.0, nan, inf, -inf, 1.0], pa.float64()),
        f=pa.array([2.0, nan, 2.0, inf, None], pa.float32()),
        e=pa.array([inf, 0.5, nan, 0.5, -inf], pa.float16()),
    )
    for c in profile_batches(batch).columns:
        assert c.non_null_count == 2, c.name
        assert c.null_count == 3, c.name
        assert (c.unique_approx, c.unique_exact, c.is_constant) == (1, 1, True), c.name


# --- unsupported formats ------------------------------------------------------

def test_unsupported_formats_warn_once_per_format_text(capfd):
    batch = batch_of(
        d1=pa.array([1, 2], pa.decimal128(10, 2)),
        d2=pa.array([3, None], pa.decimal128(10, 2)),
        z=pa.array([b"a", b"b"], pa.binary()),
        big_z=pa.array([b"a", None], pa.large_binary()),
        dur=pa.array([1, 2], pa.duration("s")),
        nul=pa.array([None, None], pa.null()),
        ok=pa.array([1, 2]),
    )
    profile = profile_batches(batch, batch)
    err = capfd.readouterr().err
    assert err.splitlines() == [
        "[vorna warning] Column '%s' has unsupported Arrow format '%s' - falling back to "
        "all-null processing." % pair
        for pair in [("d1", "d:10,2"), ("z", "z"), ("big_z", "Z"), ("dur", "tDs")]
    ]
    cols = by_name(profile)
    for name in ("d1", "d2", "z", "big_z", "dur", "nul"):
        assert (cols[name].null_count, cols[name].non_null_count) == (4, 0), name
    # Binary columns are typed str but their format is not listed as unsupported.
    assert [(cols[n].type_str, cols[n].unsupported_types) for n in ("z", "big_z")] == [
        ("str", []), ("str", [])]
    assert cols["d2"].unsupported_types == ["d:10,2"]
    assert (cols["dur"].type_str, cols["dur"].unsupported_types) == ("unknown", ["tDs"])
    # A null-type child has null_count == length, so it is never decoded.
    assert (cols["nul"].type_str, cols["nul"].unsupported_types) == ("unknown", ["n"])
    assert cols["ok"].non_null_count == 4


def test_warnings_are_per_profiler(capfd):
    batch = batch_of(d=pa.array([1], pa.decimal128(4, 1)))
    profile_batches(batch)
    profile_batches(batch)
    assert len(capfd.readouterr().err.splitlines()) == 2


def test_dictionary_columns_are_not_read_as_their_indices(capfd):
    categories = pa.array(["lo", "hi", "lo"]).dictionary_encode()
    col = profile_batches(batch_of(c=categories)).columns[0]
    label = "dictionary<values=u, indices=i>"
    assert (col.type_str, col.null_count, col.unsupported_types) == ("unknown", 3, [label])
    assert label in capfd.readouterr().err
    # The data-frame entry decodes them first.
    col = profile_dataframe(pa.table({"c": categories})).columns[0]
    assert (col.type_str, col.top_values) == ("str", ["hi", "lo"])


# --- batch checks -------------------------------------------------------------

GOOD = batch_of(a=pa.array([1, 2, 3]), b=pa.array(["x", "y", None]))


def test_schema_array_count_mismatch_on_first_batch():
    other = Exported(batch_of(a=pa.array([1])))
    good = Exported(GOOD)
    profiler = ArrowProfiler("t", 3)
    with pytest.raises(RuntimeError) as err:
        profiler.consume_batch(_addr(good.schema), _addr(other.array))
    assert str(err.value) == "[vorna] Arrow schema/array column count mismatch: schema=2 array=1"
    assert good.schema.release == ffi.NULL and other.array.release == ffi.NULL
    good.release_rest()
    other.release_rest()
    # Still uninitialised: a proper first batch is taken.
    Exported(GOOD).feed(profiler)
    assert profiler.finalize().num_cols == 2


REFUSED_LATER = [
    (batch_of(a=pa.array([1])),
     "[vorna] Arrow batch column count mismatch: schema=1 array=1 expected=2"),
    (batch_of(a=pa.array([1]), c=pa.array(["x"])),
     "[vorna] Arrow batch schema mismatch at column 1: expected name='b', format='u'; "
     "got name='c', format='u'"),
    (batch_of(a=pa.array([1], pa.int32()), b=pa.array([1.5])),
     "[vorna] Arrow batch schema mismatch at column 0: expected name='a', format='l'; "
     "got name='a', format='i'"),
    # Same index format, but now dictionary-encoded: the values are no longer
    # the integers of the first batch.
    (batch_of(a=pa.DictionaryArray.from_arrays(pa.array([0], pa.int64()), pa.array([7])),
              b=pa.array(["x"])),
     "[vorna] Arrow batch schema mismatch at column 0: expected name='a', format='l'; "
     "got name='a', format='dictionary<values=l, indices=l>'"),
]


@pytest.mark.parametrize("batch, message", REFUSED_LATER)
def test_refused_later_batch_changes_nothing(batch, message):
    profiler = ArrowProfiler("t", 3)
    Exported(GOOD).feed(profiler)
    bad = Exported(batch)
    with pytest.raises(RuntimeError) as err:
        bad.feed(profiler)
    assert str(err.value) == message
    assert bad.schema.release == ffi.NULL and bad.array.release == ffi.NULL
    assert [stats(c) for c in profiler.finalize().columns] == [
        stats(c) for c in profile_batches(GOOD).columns]


def test_same_batch_twice():
    profiler = ArrowProfiler("t", 3)
    exported = Exported(GOOD)
    exported.feed(profiler)
    with pytest.raises(RuntimeError) as err:
        exported.feed(profiler)
    assert str(err.value) == (
        "[vorna] Arrow schema has null release callback " + EM_DASH
        + " already consumed or invalid")


def test_finalize_once_then_copies():
    profiler = ArrowProfiler("named", 99)
    Exported(GOOD).feed(profiler)
    first = profiler.finalize()
    first.columns[0].name = "changed"  # a copy: the stored profile keeps its own
    second = profiler.finalize()
    assert second.columns[0].name == "a"
    assert (second.file_name, second.file_path, second.num_rows) == ("named", "named", 99)
    assert (second.scan_time_ms, second.is_sampled) == (0.0, False)
    with pytest.raises(RuntimeError, match=r"^\[vorna\] Cannot consume batch after profiler "
                                           r"is finalized$"):
        Exported(GOOD).feed(profiler)


def test_python_surface():
    profiler = ArrowProfiler(file_name="t", total_rows=0)
    with pytest.raises(TypeError):
        profiler.consume_batch(-1, 0)
    with pytest.raises(TypeError):
        profiler.consume_batch(schema_ptr=1.0, array_ptr=1)
    with pytest.raises(RuntimeError) as err:
        profiler.consume_batch(schema_ptr=0, array_ptr=0)
    assert str(err.value) == "[vorna] Null Arrow schema/array pointer passed to consume_batch"
    empty = profiler.finalize()
    assert isinstance(empty, brisvel_core.DatasetProfile)
    assert (empty.num_cols, empty.total_cells, empty.columns) == (0, 0, [])


# --- correlations -------------------------------------------------------------

def test_only_32_and_64_bit_numbers_feed_pairs():
    xs = [1, 2, 3, 5, 8]
    batch = batch_of(
        i=pa.array(xs, pa.int32()), l=pa.array([2 * x for x in xs], pa.int64()),
        f=pa.array([-x for x in xs], pa.float32()), g=pa.array([x / 2 for x in xs], pa.float64()),
        s=pa.array(xs, pa.int16()), e=pa.array(xs, pa.float16()), L=pa.array(xs, pa.uint64()),
    )
    profile = profile_batches(batch)
    pairs = {(c.col_a, c.col_b): (c.r, c.direction, c.strength) for c in profile.correlations}
    assert set(pairs) == {("i", "l"), ("i", "f"), ("i", "g"), ("l", "f"), ("l", "g"), ("f", "g")}
    assert pairs[("i", "f")][1:] == ("negative", "very_strong")
    assert all(abs(abs(r) - 1) < 1e-12 for r, _, _ in pairs.values())
    assert not profile.correlation_skipped


def test_pairs_skip_nulls_and_nonfinite_values():
    nan = float("nan")
    batch = batch_of(
        x=pa.array([1.0, 2.0, nan, 4.0, None, 6.0]),
        y=pa.array([10, 20, 1000, 40, 50, None]),
    )
    (corr,) = profile_batches(batch, batch).correlations
    assert corr.r == pytest.approx(1.0)


def test_pair_records_do_not_depend_on_batch_cuts():
    # The pairs take rows through one window that runs across batches, so
    # any cut of the same rows gives the same bits. A batch with x all
    # null (its buffers are not read) gives its rows to no pair of x.
    rng = random.Random(3)
    n = 1500
    base = [rng.gauss(0, 1) for _ in range(n)]
    x = [None if rng.random() < 0.05 else 1e6 + b * 3 for b in base]
    y = [None if rng.random() < 0.3 else int(b * 1000) for b in base]
    z = [-b + rng.gauss(0, 0.5) for b in base]
    for r in range(300, 700):
        x[r] = None
    for r in range(900, 1000):
        y[r] = None
    table = pa.table({"x": pa.array(x, pa.float64()), "s": [str(b) for b in base],
                      "y": pa.array(y, pa.int32()), "z": pa.array(z, pa.float32())})

    def pairs(profile):
        return [(c.col_a, c.col_b, c.r) for c in profile.correlations]

    def cut(bounds):
        return [table.slice(a, b - a).combine_chunks().to_batches()[0]
                for a, b in zip(bounds, bounds[1:])]

    whole = pairs(profile_batches(*cut([0, n])))
    assert len(whole) == 3
    for bounds in ([0, 300, 700, 900, 1000, n], [0, 1, 256, 257, 1100, n],
                   list(range(0, n, 37)) + [n]):
        assert pairs(profile_batches(*cut(bounds))) == whole, bounds


@pytest.mark.parametrize("width, skipped", [(1000, False), (1001, True)])
def test_pair_limit(width, skipped):
    columns = {"c%d" % i: pa.array([i, i + 1, i * 3]) for i in range(width)}
    profile = profile_batches(pa.RecordBatch.from_pydict(columns))
    assert profile.num_cols == width
    assert profile.correlation_skipped == skipped
    assert bool(profile.correlations) == (not skipped)


# --- CSV and Arrow agree ------------------------------------------------------

def test_csv_and_arrow_profiles_agree(write_file):
    rng = random.Random(7)
    rows = 300
    data = {
        "n": [None if rng.random() < 0.1 else rng.randint(-10**6, 10**6) for _ in range(rows)],
        "x": [None if rng.random() < 0.1 else round(rng.uniform(-50, 50), 3) for _ in range(rows)],
        "s": [None if rng.random() < 0.1 else rng.choice(["ant", "bee", "cat", "dromedary", ""])
              for _ in range(rows)],
        "b": [None if rng.random() < 0.1 else rng.random() < 0.3 for _ in range(rows)],
    }
    data["x"][0] = 0.5  # the first value types the CSV column as float
    data["s"][0] = "ant"

    def cell(v):
        if v is None:
            return ""
        if isinstance(v, bool):
            return "true" if v else "false"
        return repr(v) if isinstance(v, float) else str(v)

    lines = [",".join(data)] + [",".join(cell(data[k][r]) for k in data) for r in range(rows)]
    csv = brisvel_core.profile(write_file("same.csv", "\n".join(lines) + "\n"), correlate=True)
    # Empty CSV cells are nulls; so are empty texts in the Arrow table.
    data["s"] = [None if v == "" else v for v in data["s"]]
    table = pa.table({"n": pa.array(data["n"], pa.int64()), "x": data["x"], "s": data["s"],
                      "b": data["b"]})
    arrow = profile_batches(*table.to_batches(max_chunksize=64))
    # The two roads take their values in different blocks (batches here,
    # row blocks there): the moments agree up to rounding, the rest exactly.
    moments = ("mean", "variance", "stddev", "skewness", "kurtosis")

    def rounded(c):
        s = stats(c)
        for k in moments:
            s[k] = pytest.approx(s[k], rel=1e-12, abs=1e-12)
        return s

    assert [rounded(c) for c in arrow.columns] == [stats(c) for c in csv.columns]
    assert (arrow.num_rows, arrow.total_null_cells, arrow.num_numeric) == (
        csv.num_rows, csv.total_null_cells, csv.num_numeric)
    assert [(c.col_a, c.col_b, pytest.approx(c.r, rel=1e-12)) for c in arrow.correlations] == [
        (c.col_a, c.col_b, c.r) for c in csv.correlations]


# --- data frames --------------------------------------------------------------

def test_dataframe_entry_streams_every_batch():
    table = pa.concat_tables([pa.table({"a": [1, None, 3], "s": ["p", "q", None]})] * 4)
    assert table.column(0).num_chunks == 4
    for source in (table, pa.RecordBatchReader.from_batches(table.schema, table.to_batches())):
        profile = profile_dataframe(source, name="frame")
        assert (profile.file_name, profile.num_rows, profile.num_cols) == ("frame", 12, 2)
        assert [stats(c) for c in profile.columns] == [
            stats(c) for c in profile_batches(*table.to_batches()).columns]
    assert profile_dataframe(table).file_name == "<dataframe>"
    via_package = vorna.profile(table, name="frame")
    assert (via_package.file_path, via_package.num_rows) == ("frame", 12)
    assert vorna.profile(table).file_name == "<dataframe>"


def test_dataframe_entry_keeps_the_columns_of_an_empty_table():
    empty = pa.table({"a": pa.array([], pa.int64()), "s": pa.array([], pa.string())})
    profile = profile_dataframe(empty)
    assert [(c.name, c.type_str, c.total_count) for c in profile.columns] == [
        ("a", "int", 0), ("s", "str", 0)]


def test_dataframe_entry_refusals():
    with pytest.raises(TypeError, match="__arrow_c_stream__"):
        profile_dataframe([1, 2, 3])
    with pytest.raises(TypeError, match="correlate"):
        profile_dataframe(pa.table({"a": [1]}), correlate=1)


def test_pandas_frame():
    pd = pytest.importorskip("pandas")
    if not hasattr(pd.DataFrame, "__arrow_c_stream__"):
        pytest.skip("pandas without the Arrow stream interface")
    frame = pd.DataFrame({
        "n": [1, 2, 3, 4], "x": [0.5, math.nan, 1.5, 2.5], "s": ["a", None, "b", "a"],
        "c": pd.Categorical(["u", "v", "u", "u"]),
    })
    cols = by_name(profile_dataframe(frame))
    assert [cols[k].type_str for k in "nxsc"] == ["int", "float", "str", "str"]
    assert (cols["x"].null_count, cols["s"].null_count) == (1, 1)
    assert cols["c"].top_values == ["u", "v"]


def test_polars_frame():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({
        "n": [1, None, 3], "s": ["a", "b", None],
        "c": pl.Series(["u", "v", "u"], dtype=pl.Categorical), "b": [True, None, False],
    })
    profile = profile_dataframe(frame)
    assert [(c.type_str, c.null_count) for c in profile.columns] == [
        ("int", 1), ("str", 1), ("str", 0), ("bool", 1)]
    assert by_name(profile)["s"].top_values == ["a", "b"]


@pytest.mark.parametrize("where, offset, length", [
    ("child", 2 ** 40, None),
    ("child", 2 ** 62, None),
    ("child", 2 ** 63 - 2, None),      # offset + length overflows 64 bits
    ("top", 2 ** 40, 2 ** 40 + 3),     # children long enough for the batch offset
    ("top", 2 ** 62, 2 ** 62 + 3),
])
def test_offsets_no_buffer_can_reach_are_refused(where, offset, length):
    # Real buffers, hand-edited offsets: reading row 0 would read far outside
    # the buffers (2^40) or wrap round the address space (2^62).
    batch = batch_of(n=pa.array([1, None, 3]), s=pa.array(["a", "bc", None]))
    exported = Exported(batch)
    if where == "child":
        exported.array.children[0].offset = offset
    else:
        exported.array.offset = offset
        for i in range(2):
            exported.array.children[i].length = length
    profiler = ArrowProfiler("t", 3)
    with pytest.raises(RuntimeError, match=r"^\[vorna\] Arrow column 0 \('n'\) cannot be addressed"):
        exported.feed(profiler)
    # Both structures were released, and the profiler takes good batches on.
    assert exported.array.release == ffi.NULL and exported.schema.release == ffi.NULL
    profile_ok = Exported(batch)
    profile_ok.feed(profiler)
    assert profiler.finalize().columns[0].non_null_count == 2


def test_text_offsets_past_any_buffer_are_refused():
    batch = batch_of(s=pa.array(["a", "bc", "d"], pa.large_string()))
    exported = Exported(batch)
    offsets = ffi.cast("int64_t*", exported.array.children[0].buffers[1])
    offsets[2] = 2 ** 61
    offsets[3] = 2 ** 61 + 1
    with pytest.raises(RuntimeError, match=r"cannot be addressed: expected its text bytes"):
        exported.feed(ArrowProfiler("t", 3))
    assert exported.array.release == ffi.NULL
