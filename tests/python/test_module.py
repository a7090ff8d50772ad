"""The module surface: members, attributes, access rules, views, representations."""

import gc
import json

import pytest

import brisvel_core
from brisvel_core import ColumnProfile, CorrelationResult, DatasetProfile

# (attribute, access, Python type) in definition order.
COLUMN_ATTRS = [
    ("name", "rw", str), ("type_str", "ro", str), ("total_count", "ro", int),
    ("null_count", "rw", int), ("non_null_count", "rw", int), ("null_pct", "rw", float),
    ("valid_count", "ro", int), ("missing_count", "ro", int), ("invalid_count", "ro", int),
    ("parse_error_count", "ro", int), ("unsupported_types", "ro", list),
    ("type_mismatch_count", "ro", int), ("type_mismatch_pct", "ro", float),
    ("unique_approx", "ro", int), ("unique_pct", "ro", float), ("mean", "ro", float),
    ("stddev", "ro", float), ("variance", "ro", float), ("skewness", "ro", float),
    ("kurtosis", "rw", float), ("val_min", "rw", float), ("val_max", "rw", float),
    ("is_pure_int64", "rw", bool), ("exact_int_min", "rw", int), ("exact_int_max", "rw", int),
    ("exact_int_sum", "rw", int), ("range", "rw", float), ("min_str_len", "ro", int),
    ("max_str_len", "ro", int), ("mean_str_len", "ro", float), ("has_high_nulls", "rw", bool),
    ("is_constant", "ro", bool), ("is_high_cardinality", "ro", bool),
    ("histogram_bins", "ro", list), ("top_values", "ro", list), ("unique_exact", "ro", int),
    ("exact_unique_valid", "ro", bool), ("distinct_values", "ro", list),
    ("distinct_overflowed", "ro", bool),
]
CORRELATION_ATTRS = [
    ("col_a", "ro", str), ("col_b", "ro", str), ("r", "ro", float),
    ("direction", "ro", str), ("strength", "ro", str),
]
DATASET_ATTRS = [
    ("file_name", "rw", str), ("file_path", "rw", str), ("num_rows", "rw", int),
    ("num_cols", "rw", int), ("num_numeric", "rw", int), ("num_string", "rw", int),
    ("overall_null_pct", "rw", float), ("total_null_cells", "rw", int),
    ("total_cells", "rw", int), ("scan_time_ms", "rw", float), ("is_sampled", "rw", bool),
    ("columns", "rw", list), ("correlations", "ro", list), ("correlation_skipped", "ro", bool),
]
CLASSES = [
    (ColumnProfile, COLUMN_ATTRS, ["__repr__", "zero_count", "negative_count", "frequent_values",
                                   "frequent_values_exact", "quantiles", "quantiles_exact",
                                   "frequent_values_error", "datetime_unit", "timezone",
                                   "min_text", "max_text", "range_text"]),
    (CorrelationResult, CORRELATION_ATTRS, ["__repr__"]),
    # `warnings` is an addition, defined after the specified members.
    (DatasetProfile, DATASET_ATTRS, ["to_json", "profile_json", "__repr__", "warnings"]),
]

NEW_VALUES = {str: "renamed", int: 123, float: 1.5}


def test_module_docstring_and_members():
    assert brisvel_core.__doc__ == "vorna C++ core \u2014 blazing fast EDA engine"
    members = [k for k in vars(brisvel_core) if not k.startswith("__")]
    assert members[:5] == ["ColumnProfile", "CorrelationResult", "DatasetProfile", "profile",
                           "ArrowProfiler"]
    # Additions come after the specified members, never between them.
    assert members[5:] == ["profile_with_progress", "ArrowStreamProfiler", "PartialProfile",
                           "partial_csv", "_partial_csv_block", "plan_ranges",
                           "csv_column_names", "_utf8_prefix", "_utf8_prefix_buffer"]


# What importing vorna adds to each class, after the engine's own members.
VORNA_ADDED = {
    "ColumnProfile": ["to_dict", "_repr_html_"],
    "CorrelationResult": ["to_dict"],
    "DatasetProfile": ["to_html", "to_dict", "to_pandas", "to_polars", "_repr_html_"],
}


@pytest.mark.parametrize("cls, attrs, methods", CLASSES, ids=lambda v: getattr(v, "__name__", ""))
def test_class_members_in_definition_order(cls, attrs, methods):
    own = [a for a, _, _ in attrs] + methods
    defined = [k for k in vars(cls) if not k.startswith("_") or k in ("__repr__", "_repr_html_")]
    assert defined[:len(own)] == own
    # Anything after them comes from vorna, in its order, and only once vorna is imported.
    added = defined[len(own):]
    assert added in ([], VORNA_ADDED[cls.__name__])


@pytest.mark.parametrize("cls", [ColumnProfile, CorrelationResult, DatasetProfile])
def test_result_classes_have_no_constructor(cls):
    with pytest.raises(TypeError, match=f"{cls.__name__}: no constructor defined!$"):
        cls()


def _instance(profile, cls):
    if cls is ColumnProfile:
        return profile.columns[1]
    if cls is CorrelationResult:
        return profile.correlations[0]
    return profile


@pytest.mark.parametrize(
    "cls, attr, access, kind",
    [(cls, *a) for cls, attrs, _ in CLASSES for a in attrs if a[0] != "columns"],
    ids=lambda v: v if isinstance(v, str) else getattr(v, "__name__", ""),
)
def test_attribute_type_and_access(mixed, cls, attr, access, kind):
    obj = _instance(mixed, cls)
    before = getattr(obj, attr)
    assert type(before) is kind
    new = (not before) if kind is bool else NEW_VALUES.get(kind)
    if access == "ro":
        with pytest.raises(AttributeError):
            setattr(obj, attr, new if new is not None else before)
        assert getattr(_instance(mixed, cls), attr) == before
    else:
        setattr(obj, attr, new)
        # written into the record the profile owns, not into a copy
        assert getattr(_instance(mixed, cls), attr) == new


@pytest.mark.parametrize("cls", [ColumnProfile, CorrelationResult, DatasetProfile])
def test_instances_take_no_new_attributes(mixed, cls):
    with pytest.raises(AttributeError):
        _instance(mixed, cls).extra = 1


@pytest.mark.parametrize(
    "attr, value",
    [
        ("null_count", 1.5), ("null_count", "3"), ("null_count", None), ("null_count", 2**63),
        ("exact_int_min", -(2**63) - 1),
        ("has_high_nulls", 1), ("has_high_nulls", 0), ("has_high_nulls", None),
        ("is_pure_int64", "True"),
        ("name", b"price"), ("name", 5), ("name", None),
        ("null_pct", "1.0"), ("null_pct", None),
    ],
)
def test_column_write_refused_leaves_value(mixed, attr, value):
    col = mixed.columns[1]
    before = getattr(col, attr)
    with pytest.raises(TypeError):
        setattr(col, attr, value)
    assert getattr(mixed.columns[1], attr) == before


@pytest.mark.parametrize("attr, value", [("num_rows", 1.0), ("is_sampled", 0),
                                         ("file_name", b"x"), ("scan_time_ms", "1")])
def test_dataset_write_refused_leaves_value(mixed, attr, value):
    before = getattr(mixed, attr)
    with pytest.raises(TypeError):
        setattr(mixed, attr, value)
    assert getattr(mixed, attr) == before


def test_float_attributes_accept_ints(mixed):
    col = mixed.columns[1]
    col.kurtosis = 3
    mixed.scan_time_ms = 7
    assert (col.kurtosis, mixed.scan_time_ms) == (3.0, 7.0)
    assert type(col.kurtosis) is float


def test_integer_attributes_take_full_int64_range(mixed):
    col = mixed.columns[0]
    col.exact_int_min, col.exact_int_max = -(2**63), 2**63 - 1
    assert (mixed.columns[0].exact_int_min, mixed.columns[0].exact_int_max) == (-(2**63), 2**63 - 1)


def test_representations(mixed, write_file):
    assert [repr(c) for c in mixed.columns] == [
        "<ColumnProfile 'id' (int)>", "<ColumnProfile 'price' (float)>",
        "<ColumnProfile 'discount' (int)>", "<ColumnProfile 'city' (str)>",
        "<ColumnProfile 'active' (bool)>",
    ]
    assert repr(mixed) == "<DatasetProfile 'mixed.csv' 5 rows x 5 cols>"
    assert str(mixed) == repr(mixed)
    by_pair = {(c.col_a, c.col_b): c for c in mixed.correlations}
    neg = by_pair[("price", "discount")]
    assert repr(neg) == "<Correlation 'price' <-> 'discount' r=-1.000000>"
    for c in mixed.correlations:
        assert repr(c) == f"<Correlation '{c.col_a}' <-> '{c.col_b}' r={c.r:f}>"

    empty = brisvel_core.profile(write_file("data.csv", "a,b,c\n"))
    assert repr(empty) == "<DatasetProfile 'data.csv' 0 rows x 3 cols>"
    empty.num_rows = -5
    empty.file_name = "caf\u00e9 'x'.csv"
    assert repr(empty) == "<DatasetProfile 'caf\u00e9 'x'.csv' -5 rows x 3 cols>"
    col = empty.columns[0]
    col.name = "\u00fcber"
    assert repr(col) == "<ColumnProfile '\u00fcber' (unknown)>"


def test_distinct_views_and_histogram(mixed):
    overflowed = set()
    for col in mixed.columns:
        assert col.distinct_values == col.top_values
        assert col.distinct_overflowed is (not col.exact_unique_valid)
        overflowed.add(col.distinct_overflowed)
        bins = col.histogram_bins
        assert len(bins) == 16 and all(type(b) is int for b in bins)
    assert overflowed == {True, False}  # the bool column has no exact distinct set
    city = mixed.columns[3]
    assert city.top_values == ["Faro", "Lisbon", "Porto"]


def test_list_attributes_are_new_lists_on_every_read(mixed):
    first, second = mixed.columns, mixed.columns
    assert first is not second
    assert [c.name for c in first] == [c.name for c in second]
    assert mixed.correlations is not mixed.correlations
    city = mixed.columns[3]
    values = city.top_values
    values.append("changed")
    assert city.top_values == ["Faro", "Lisbon", "Porto"]
    assert city.histogram_bins is not city.histogram_bins


def test_column_items_are_views_of_the_profile(mixed):
    item = mixed.columns[0]
    item.name = "renamed"
    item.kurtosis = 1.0
    assert mixed.columns[0].name == "renamed"
    assert mixed.columns[0].kurtosis == 1.0
    assert json.loads(mixed.to_json())["columns"][0]["name"] == "renamed"


class _Seq:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self._items = items

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


@pytest.mark.parametrize("wrap", [list, tuple, _Seq], ids=["list", "tuple", "sequence"])
def test_assigning_reversed_columns(mixed, wrap):
    old = mixed.columns
    names = [c.name for c in old]
    mixed.columns = wrap(list(reversed(old)))
    assert [c.name for c in mixed.columns] == names[::-1]
    # the profile holds copies: later changes to the items passed in stay out
    old[0].name = "changed"
    assert [c.name for c in mixed.columns] == names[::-1]
    # while writes through the new items do reach it
    mixed.columns[0].name = "last"
    assert mixed.columns[0].name == "last"


@pytest.mark.parametrize(
    "make",
    [
        lambda cols, p: "abc",
        lambda cols, p: b"ab",
        lambda cols, p: 5,
        lambda cols, p: None,
        lambda cols, p: (c for c in cols),
        lambda cols, p: [cols[0], 5],
        lambda cols, p: [cols[0], None],
        lambda cols, p: (cols[0], p),
    ],
    ids=["str", "bytes", "int", "None", "generator", "list-with-int", "list-with-None",
         "tuple-with-profile"],
)
def test_assigning_columns_refuses_non_profiles(mixed, make):
    cols = mixed.columns
    names = [c.name for c in cols]
    with pytest.raises(TypeError):
        mixed.columns = make(cols, mixed)
    assert [c.name for c in mixed.columns] == names


def test_items_outlive_replacement_and_profile(mixed):
    # Run under AddressSanitizer by the test script: old items must never
    # point at freed records, whatever happens to `columns` or the profile.
    old = mixed.columns
    corr = mixed.correlations
    mixed.columns = list(reversed(old))
    mixed.columns = []
    assert mixed.columns == []
    del mixed
    gc.collect()
    for i, col in enumerate(old):
        col.name = "column number %d with a long name to force a heap block" % i
        col.kurtosis = float(i)
        assert col.top_values == col.distinct_values
        assert len(col.histogram_bins) == 16
        assert repr(col).startswith("<ColumnProfile 'column number %d" % i)
    assert all(repr(c).startswith("<Correlation '") for c in corr)


def test_to_json_variants(mixed):
    text = mixed.to_json()
    assert text.endswith("}\n")
    assert json.loads(text)["file_name"] == "mixed.csv"
    for other in (mixed.to_json(0), mixed.to_json(8), mixed.to_json(indent=2),
                  mixed.profile_json(), mixed.profile_json(indent=-1)):
        assert other == text
    mixed.num_rows = 42
    assert json.loads(mixed.profile_json())["num_rows"] == 42


@pytest.mark.parametrize("indent", [2.0, "2", None, 2**31, -(2**31) - 1])
def test_to_json_refuses_non_int32_indent(mixed, indent):
    for method in (mixed.to_json, mixed.profile_json):
        with pytest.raises(TypeError):
            method(indent)


def test_invalid_utf8_text_cannot_be_read(write_file):
    p = brisvel_core.profile(write_file("bad.csv", b"ok,caf\xe9\n1,2\n"))
    bad = p.columns[1]
    for read in (lambda: bad.name, lambda: repr(bad), p.to_json):
        with pytest.raises(UnicodeDecodeError):
            read()
    assert p.columns[0].name == "ok"
