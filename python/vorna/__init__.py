"""vorna: one-pass profiling of tabular data with a native C++ engine.

    import vorna as vn
    p = vn.profile('data.csv')
    print(p.num_rows, p.columns[0].mean)
    print(p.to_json())
"""

import os

import brisvel_core as _core
from brisvel_core import (
    ArrowProfiler,
    ArrowStreamProfiler,
    ColumnProfile,
    CorrelationResult,
    DatasetProfile,
)

__all__ = [
    "ArrowProfiler",
    "ArrowStreamProfiler",
    "ColumnProfile",
    "CorrelationResult",
    "DatasetProfile",
    "profile",
]


def profile(
    source,
    show_progress=True,
    is_sampled=False,
    sample_size=1000000,
    correlate=False,
    delimiter=44,
    quote_char=34,
    escape_char=0,
    encoding="auto",
    name=None,
):
    """Profile a data set and return a ``DatasetProfile``.

    ``source`` is the path of a CSV file (``str`` or ``os.PathLike``); the
    options are those of ``brisvel_core.profile`` (character options are
    character codes, e.g. ``delimiter=ord(';')``).

    ``source`` may also be any object that exports an Arrow stream
    (``__arrow_c_stream__``: a pyarrow Table or RecordBatchReader, a polars
    DataFrame or Series, a pandas DataFrame), a polars LazyFrame (collected
    in streaming mode), a pandas Series or a pyarrow Array or ChunkedArray
    (one-column tables). It is profiled batch by batch without copying and
    reported under ``name`` (by default a Series' name, else
    "<dataframe>"). pyarrow is needed only for pandas input.
    """
    # One branch per kind of source; a new kind (a data frame, an Arrow
    # table) gets its own branch here and reaches the same result classes.
    if isinstance(source, (str, os.PathLike)):
        return _core.profile(
            os.fspath(source),
            show_progress=show_progress,
            is_sampled=is_sampled,
            sample_size=sample_size,
            correlate=correlate,
            delimiter=delimiter,
            quote_char=quote_char,
            escape_char=escape_char,
            encoding=encoding,
        )
    from vorna.dataframe import is_table, profile_dataframe

    if is_table(source):
        return profile_dataframe(source, name=name, correlate=correlate)
    raise TypeError(
        "profile() expects a file path (str or os.PathLike), an object with "
        "__arrow_c_stream__, a polars LazyFrame, a pandas Series or a pyarrow Array, got "
        + type(source).__name__
    )
