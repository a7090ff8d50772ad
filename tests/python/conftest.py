import pytest

import brisvel_core

# Small file with one column of each CSV kind, nulls and a perfect negative
# correlation between `price` and `discount`.
MIXED_CSV = (
    "id,price,discount,city,active\n"
    "1,10.5,9,Lisbon,true\n"
    "2,20.5,8,Porto,false\n"
    "3,,7,NA,true\n"
    "4,40.5,6,Faro,yes\n"
    "5,50.5,5,Porto,no\n"
)


@pytest.fixture
def write_file(tmp_path):
    """Write text or bytes to a file under tmp_path and return its path."""

    def write(name, content):
        path = tmp_path / name
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8", newline="")
        return str(path)

    return write


@pytest.fixture
def mixed(write_file):
    """A fresh profile of MIXED_CSV (tests may change it)."""
    return brisvel_core.profile(write_file("mixed.csv", MIXED_CSV), correlate=True)


# Every statistic of a column that two roads over the same data must agree
# on (the Arrow tests compare profiles field by field).
STAT_FIELDS = (
    "type_str total_count null_count non_null_count type_mismatch_count unique_approx "
    "unique_exact exact_unique_valid top_values mean variance stddev skewness kurtosis "
    "val_min val_max range is_pure_int64 exact_int_min exact_int_max exact_int_sum "
    "min_str_len max_str_len mean_str_len histogram_bins has_high_nulls is_constant "
    "is_high_cardinality unsupported_types zero_count negative_count frequent_values "
    "frequent_values_exact quantiles quantiles_exact"
).split()


# Past the exact distinct limit these come from summaries whose state
# depends on how the rows were split and merged (each within its bound,
# checked in test_value_counts): only their exactness must agree.
SKETCHED = {"frequent_values": "frequent_values_exact", "quantiles": "quantiles_exact"}


def stat(column, field):
    flag = SKETCHED.get(field)
    if flag is not None and not getattr(column, flag):
        return "sketched"
    return getattr(column, field)


def column_stats(column, fields=STAT_FIELDS):
    return {f: stat(column, f) for f in fields}
