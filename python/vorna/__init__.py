"""vorna: one-pass profiling of tabular data with a native C++ engine.

    import vorna as vn
    p = vn.profile('data.csv')
    print(p.num_rows, p.columns[0].mean)
    print(p.to_json())             # the engine's fixed-layout JSON
    print(vn.to_json(p))           # every attribute, versioned (schema vorna.profile)
    p.to_html("report.html")       # a self-contained HTML report
"""

from __future__ import annotations

import os
from typing import Any, Optional, Union

import brisvel_core as _core
from brisvel_core import (
    ArrowProfiler,
    ArrowStreamProfiler,
    ColumnProfile,
    CorrelationResult,
    DatasetProfile,
    PartialProfile,
)
from vorna.streams import DEFAULT_STREAM_TIMEOUT, is_stream, profile_stream

from vorna._version import __version__
from vorna import _members
from vorna.report_dict import to_dict, to_json

from vorna.progress import progress_bar
from vorna import formats as _formats
from vorna.formats import CSVAdapter
from vorna import many_files as _many_files
from vorna.partial import merge, partial, plan_ranges

_members.install()

__all__ = [
    "ArrowProfiler",
    "ArrowStreamProfiler",
    "CSVAdapter",
    "ColumnProfile",
    "CorrelationResult",
    "DatasetProfile",
    "PartialProfile",
    "__version__",
    "merge",
    "partial",
    "plan_ranges",
    "profile",
    "to_dict",
    "to_json",
]


def profile(
    source: Union[str, "os.PathLike[str]", Any],
    show_progress: Union[bool, str] = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    correlate: bool = False,
    delimiter: Union[int, str, None] = None,
    quote_char: Union[int, str, None] = None,
    escape_char: Union[int, str] = 0,
    encoding: str = "auto",
    name: Optional[str] = None,
    stream_timeout: Optional[float] = DEFAULT_STREAM_TIMEOUT,
    format: Optional[str] = None,
    sheet: Union[int, str, None] = None,
    header: Optional[bool] = None,
    detect_dates: bool = True,
) -> DatasetProfile:
    """Profile a data set and return a ``DatasetProfile``.

    Parameters
    ----------
    source
        The path of a file (``str`` or ``os.PathLike``): CSV or other
        delimited text in any encoding, Parquet (also a directory of Parquet
        files), JSON lines, JSON (an array of objects), Excel or OpenDocument,
        any of them compressed with gzip, bzip2, xz or zstd; several CSV
        files as one table: a list of paths, a glob (``"exports/*.csv"``)
        or a directory of ``*.csv`` files (sorted), all with the same header
        (else ``ValueError`` naming the first file that differs); or any object
        that exports an Arrow stream (``__arrow_c_stream__``: a pyarrow Table
        or RecordBatchReader, a polars DataFrame or Series, a pandas
        DataFrame), a polars LazyFrame (collected in streaming mode), a pandas
        Series or a pyarrow Array or ChunkedArray (one-column tables). A table
        is profiled batch by batch without copying; pyarrow is needed only
        for pandas input.
    show_progress
        ``True`` (default) shows a progress bar (bytes done, MB/s, time left;
        rows for a data frame) on standard error when it is a terminal, or in
        a Jupyter notebook, for work that lasts more than half a second;
        ``"always"`` shows it on standard error whatever that is; ``False``
        never. Ctrl-C stops a CSV profile within a fraction of a second and
        raises ``KeyboardInterrupt``, whatever ``show_progress`` is.
    is_sampled, sample_size
        With ``is_sampled=True`` a CSV file is profiled from about
        ``sample_size`` rows instead of all of them.
    correlate
        Compute correlations even when there are more than 50 numeric
        columns (they are skipped otherwise).
    delimiter, quote_char, escape_char
        CSV dialect, each one character (``";"``, ``"\\t"``) or its code.
        ``None`` (the default of the first two) detects it from the first
        records: the delimiter among , ; TAB |, the quote between " and '.
        ``escape_char=0`` means no escape character.
    encoding
        Encoding of a text file: any codec Python knows (``"latin-1"``,
        ``"cp1252"``, ``"utf-16"``, ``"shift_jis"``...), transcoded to UTF-8
        through a temporary file. ``"auto"`` (default) honours UTF-8, UTF-16
        and UTF-32 byte-order marks and reads a file that is not UTF-8 as
        cp1252, or as the code page its non-Western text points to. The
        profile's ``warnings`` name the encoding and dialect when they are
        not UTF-8 and comma, double quote, header.
    name
        The name a table is reported under (by default a Series' name, else
        "<dataframe>"; files use their path).
    stream_timeout
        For a source that can only be read once (a pipe or FIFO, ``"-"`` for
        standard input, a character device such as ``/dev/stdin``, a
        ``/proc`` file, or a binary file object such as ``sys.stdin.buffer``):
        the longest wait in seconds for its next bytes, the wait for a FIFO's
        first writer included (``TimeoutError`` after it; ``None`` waits
        without limit). Such a source is copied in 1 MiB blocks to a
        temporary file (removed afterwards) and profiled under its own name;
        Ctrl-C ends any wait.
    format
        The reader to use: ``"csv"``, ``"parquet"``, ``"jsonl"``, ``"json"``
        or ``"excel"``; ``None`` (default) goes by the file's first bytes,
        then its extension. Compression is always recognised by its bytes.
    sheet
        Excel/OpenDocument: a sheet name or index (default the first);
        ``"*"`` profiles every sheet and returns ``{sheet name: profile}``.
    header
        CSV: ``None`` (default) decides from the first records whether the
        first is a header; ``True``/``False`` forces it. Without a header
        the columns are named col_0, col_1, ...
    detect_dates
        ``True`` (default): CSV cells in ISO-8601 shapes (``2024-03-10``,
        ``2024-03-10T12:34[:56[.123456789]][Z|+02:00]``, ``T`` or a space)
        type a column "datetime", held as microseconds since 1970 UTC (an
        offset is converted, fraction digits past the sixth dropped); an
        impossible date (``2024-02-30``) in such a column is a type mismatch.
        Arrow dates, times, timestamps and durations are held as
        microseconds with their unit and time zone. Datetime columns report
        ``datetime_unit``, ``timezone``, ``min_text``, ``max_text``,
        ``range_text`` and ISO texts in ``top_values``. ``False``: dates are
        text in CSV and raw tick counts from Arrow.

    Returns
    -------
    DatasetProfile
        With ``to_html()``, ``to_dict()``, ``to_pandas()``, ``to_polars()``,
        the engine's ``to_json()``, and a notebook view; for ``sheet="*"``
        a dict ``{sheet name: DatasetProfile}``.

    Raises
    ------
    RuntimeError
        The file cannot be read or profiled (the message names the file).
    ValueError
        A refused option value (a character code outside 0..255, an unknown
        format, sheet or encoding), or a file the chosen reader cannot parse
        (the reader's message after the file's path).
    ImportError
        The reader a format needs is not installed (the message names the
        extra, e.g. ``pip install vorna[excel]``).
    TypeError
        An argument of the wrong type.
    """
    csv_options = dict(
        is_sampled=is_sampled,
        sample_size=sample_size,
        correlate=correlate,
        delimiter=delimiter,
        quote_char=quote_char,
        escape_char=escape_char,
        encoding=encoding,
        detect_dates=detect_dates,
    )
    file_options = dict(csv_options, format=format, sheet=sheet, header=header,
                        show_progress=show_progress)
    if _formats.reads_as_many_csv_files(source, format):
        paths = _many_files.resolve_paths(source)
        options = _many_files.with_dialect(paths[0], csv_options)
        return _many_files.partial_files(paths, options).finalize()
    if is_stream(source):
        return profile_stream(
            source, lambda path: _formats.profile_file(path, _profile_csv, **file_options),
            stream_timeout,
        )
    # One branch per kind of source; a new kind (a data frame, an Arrow
    # table) gets its own branch here and reaches the same result classes.
    if isinstance(source, (str, os.PathLike)):
        return _formats.profile_file(os.fspath(source), _profile_csv, **file_options)
    from vorna.dataframe import is_table, profile_dataframe

    if is_table(source):
        return profile_dataframe(
            source, name=name, correlate=correlate, show_progress=show_progress,
            detect_dates=detect_dates,
        )
    raise TypeError(
        "profile() expects a file path (str or os.PathLike), a binary file object, an "
        "object with __arrow_c_stream__, a polars LazyFrame, a pandas Series or a "
        "pyarrow Array, got "
        + type(source).__name__
    )


def _profile_csv(path, show_progress, csv_options):
    bar = progress_bar(show_progress, os.path.basename(path) if isinstance(path, str) else "")
    try:
        # The interruptible form of brisvel_core.profile: the same result,
        # with signals checked (and the bar fed) while the file is read.
        result = _core.profile_with_progress(path, bar, **csv_options)
    except BaseException:
        if bar is not None:
            bar.close(finished=False)
        raise
    if bar is not None:
        bar.close()
    return result
