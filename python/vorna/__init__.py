"""vorna: one-pass profiling of tabular data with a native C++ engine.

    import vorna as vn
    p = vn.profile('data.csv')
    print(p.num_rows, p.columns[0].mean)
    print(p.to_json())
"""

import os

import brisvel_core as _core
from brisvel_core import ArrowProfiler, ColumnProfile, CorrelationResult, DatasetProfile

from vorna.progress import progress_bar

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
):
    """Profile a data set and return a ``DatasetProfile``.

    ``source`` is the path of a CSV file (``str`` or ``os.PathLike``); the
    options are those of ``brisvel_core.profile`` (character options are
    character codes, e.g. ``delimiter=ord(';')``), except ``show_progress``:

    ``show_progress``: ``True`` (default) shows a progress bar (bytes done,
    MB/s, time left; rows for a data frame) on standard error when it is a
    terminal, or in a Jupyter notebook, for work that lasts more than half a
    second; ``"always"`` shows it on standard error whatever that is;
    ``False`` never. Ctrl-C stops a CSV profile within a fraction of a
    second and raises ``KeyboardInterrupt``, whatever ``show_progress`` is.

    ``source`` may also be any object that exports an Arrow stream
    (``__arrow_c_stream__``: a pyarrow Table or RecordBatchReader, a polars
    or pandas DataFrame); it is profiled batch by batch without copying, and
    reported under ``name``. This path needs pyarrow.
    """
    # One branch per kind of source; a new kind (a data frame, an Arrow
    # table) gets its own branch here and reaches the same result classes.
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        bar = progress_bar(show_progress, os.path.basename(path) if isinstance(path, str) else "")
        try:
            # The interruptible form of brisvel_core.profile: the same result,
            # with signals checked (and the bar fed) while the file is read.
            result = _core.profile_with_progress(
                path,
                bar,
                is_sampled=is_sampled,
                sample_size=sample_size,
                correlate=correlate,
                delimiter=delimiter,
                quote_char=quote_char,
                escape_char=escape_char,
                encoding=encoding,
            )
        except BaseException:
            if bar is not None:
                bar.close(finished=False)
            raise
        if bar is not None:
            bar.close()
        return result
    if hasattr(source, "__arrow_c_stream__"):
        from vorna.dataframe import profile_dataframe

        return profile_dataframe(
            source, name=name, correlate=correlate, show_progress=show_progress
        )
    raise TypeError(
        "profile() expects a file path (str or os.PathLike) or an object with "
        "__arrow_c_stream__, got "
        + type(source).__name__
    )
