"""vorna: one-pass profiling of tabular data with a native C++ engine.

    import vorna as vn
    p = vn.profile('data.csv')
    print(p.num_rows, p.columns[0].mean)
    print(p.to_json())
"""

import os

import brisvel_core as _core
from brisvel_core import ArrowProfiler, ColumnProfile, CorrelationResult, DatasetProfile
from vorna.streams import DEFAULT_STREAM_TIMEOUT, is_stream, profile_stream

__all__ = [
    "ArrowProfiler",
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
    name="<dataframe>",
    stream_timeout=DEFAULT_STREAM_TIMEOUT,
):
    """Profile a data set and return a ``DatasetProfile``.

    ``source`` is the path of a CSV file (``str`` or ``os.PathLike``); the
    options are those of ``brisvel_core.profile`` (character options are
    character codes, e.g. ``delimiter=ord(';')``).

    ``source`` may also be any object that exports an Arrow stream
    (``__arrow_c_stream__``: a pyarrow Table or RecordBatchReader, a polars
    or pandas DataFrame); it is profiled batch by batch without copying, and
    reported under ``name``. This path needs pyarrow.

    A source that can only be read once is read as a stream: a pipe or FIFO,
    ``"-"`` (standard input), a character device such as ``/dev/stdin``, a
    ``/proc`` file, or a binary file object such as ``sys.stdin.buffer``.
    It is copied in 1 MiB blocks to a temporary file (removed afterwards)
    and profiled under its own name. ``stream_timeout`` is the longest wait
    in seconds for the next bytes of a pipe, FIFO or device, the wait for a
    FIFO's first writer included (``TimeoutError`` after it; ``None`` waits
    without limit); Ctrl-C ends any wait.
    """
    if is_stream(source):
        return profile_stream(
            source,
            lambda path: profile(
                path,
                show_progress=show_progress,
                is_sampled=is_sampled,
                sample_size=sample_size,
                correlate=correlate,
                delimiter=delimiter,
                quote_char=quote_char,
                escape_char=escape_char,
                encoding=encoding,
            ),
            stream_timeout,
        )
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
    if hasattr(source, "__arrow_c_stream__"):
        from vorna.dataframe import profile_dataframe

        return profile_dataframe(source, name=name, correlate=correlate)
    raise TypeError(
        "profile() expects a file path (str or os.PathLike), a binary file object or an "
        "object with __arrow_c_stream__, got "
        + type(source).__name__
    )
