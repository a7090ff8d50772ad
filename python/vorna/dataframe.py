"""Profiling of in-memory tables: anything that exports the Arrow PyCapsule
stream interface (``__arrow_c_stream__``), such as a pyarrow Table or
RecordBatchReader, a polars DataFrame or Series, or a pandas DataFrame;
also a polars LazyFrame (collected in streaming mode, batch by batch), a
pandas Series and a pyarrow Array or ChunkedArray (as one-column tables).

The stream's batches are read in place by the native
``ArrowStreamProfiler``, one at a time, so rows are counted as they come
and no more than one batch is held beyond the statistics. pyarrow is not
needed for this: a polars frame profiles with polars alone. pandas converts
its frames to Arrow through pyarrow, so pandas input needs it.
"""

import sys

from brisvel_core import ArrowStreamProfiler

from vorna.progress import progress_bar

__all__ = ["is_table", "profile_dataframe"]

DEFAULT_NAME = "<dataframe>"
# Above this many columns the Arrow engine keeps no correlation pairs.
ARROW_PAIR_COLUMNS = 1000


def _kind(obj):
    """(library, class name) of obj, without importing any library."""
    cls = type(obj)
    return cls.__module__.split(".", 1)[0], cls.__name__


def _default_name(obj):
    name = getattr(obj, "name", None)  # a Series' name; frames have none
    return name if isinstance(name, str) and name else DEFAULT_NAME


def _pandas_stream(frame):
    try:
        return frame.__arrow_c_stream__()
    except ImportError as exc:
        raise ImportError(
            "profiling a pandas DataFrame needs pyarrow (pip install pyarrow): pandas hands "
            "its frames to Arrow through it"
        ) from exc


def _pandas_frame_stream(frame):
    if hasattr(frame, "__arrow_c_stream__"):
        return _pandas_stream(frame)
    try:  # pandas before 2.2 has no stream export of its own
        import pyarrow
    except ImportError as exc:
        raise ImportError(
            "profiling a pandas DataFrame needs pyarrow (pip install pyarrow)") from exc
    return pyarrow.Table.from_pandas(frame, preserve_index=False)


def _is_pyarrow_array(obj):
    # A pyarrow object means pyarrow is loaded; nothing is imported here.
    pa = sys.modules.get("pyarrow") if _kind(obj)[0] == "pyarrow" else None
    return pa is not None and isinstance(obj, (pa.Array, pa.ChunkedArray))


def _streams(obj, column_name):
    """The Arrow streams that make up obj's table, produced one at a time."""
    library, cls = _kind(obj)
    if library == "polars" and cls == "LazyFrame":
        batches = getattr(obj, "collect_batches", None)
        if batches is None:  # older polars: one streaming collect
            yield obj.collect(engine="streaming")
            return
        chunks = batches(maintain_order=True)
        try:
            yield from chunks
        finally:
            stop = getattr(chunks, "stop", None)
            if stop is not None:
                stop()  # a failed read must not leave the query running
        return
    if library == "pandas":
        if cls == "Series":
            obj = obj.to_frame()
        yield _pandas_frame_stream(obj)
        return
    if _is_pyarrow_array(obj):
        yield sys.modules["pyarrow"].table({column_name: obj})
        return
    yield obj


def is_table(obj):
    """Whether profile_dataframe takes obj."""
    library, cls = _kind(obj)
    return (hasattr(obj, "__arrow_c_stream__")
            or (library == "polars" and cls == "LazyFrame")
            or (library == "pandas" and cls in ("DataFrame", "Series"))
            or _is_pyarrow_array(obj))


def _row_count(obj):
    """The row count when the object knows it without reading (a frame, a
    table), else None: a stream or a lazy query is not read ahead."""
    library, cls = _kind(obj)
    if library == "polars" and cls == "LazyFrame":
        return None
    for attribute in ("num_rows", "height"):
        value = getattr(obj, attribute, None)
        if isinstance(value, int):
            return value
    if library == "pandas":
        return len(obj)
    return None


def profile_dataframe(obj, name=None, correlate=False, show_progress=False, detect_dates=True):
    """Profile a table and return a ``DatasetProfile`` whose ``file_name``
    and ``file_path`` are ``name`` (by default a Series' own name, else
    "<dataframe>").

    ``correlate`` is accepted so that ``vorna.profile`` takes the same
    arguments for files and tables. The Arrow engine computes correlations
    for tables of up to 1000 columns and skips them (``correlation_skipped``)
    above that, whatever is asked; with ``correlate=True`` such a skip is
    also said on standard error as a "[vorna info]" line.

    ``show_progress`` (``True``, ``False`` or ``"always"``, as for
    ``vorna.profile``) shows the rows done after each batch; Ctrl-C takes
    effect between batches.

    ``detect_dates`` (default True) records date, time, timestamp and
    duration columns as microseconds with their unit, time zone and ISO
    texts; False keeps their raw tick counts.
    """
    if not is_table(obj):
        raise TypeError(
            "expected a data frame or Arrow table exporting __arrow_c_stream__ "
            "(pyarrow Table, RecordBatchReader, Array or ChunkedArray, polars DataFrame, "
            "LazyFrame or Series, pandas DataFrame or Series), got " + type(obj).__name__
        )
    if name is None:
        name = _default_name(obj)
    if not isinstance(name, str):
        raise TypeError("name must be a str, got " + type(name).__name__)
    if not isinstance(correlate, bool):
        raise TypeError("correlate must be True or False, got " + type(correlate).__name__)

    bar = progress_bar(show_progress, name, unit="rows")
    profiler = ArrowStreamProfiler(name, detect_dates=detect_dates)
    column_name = name if name != DEFAULT_NAME else "values"
    total = _row_count(obj)
    on_batch = None if bar is None else (lambda rows: bar(rows, total))
    try:
        for stream in _streams(obj, column_name):
            profiler.consume_stream(stream, on_batch)
    except BaseException:
        if bar is not None:
            bar.close(finished=False)
        raise
    if bar is not None:
        if total is None:
            bar.total = None
        bar.close()
    result = profiler.finalize()
    if correlate and result.correlation_skipped:
        # Asked for and not given: say why rather than let an empty list pass
        # for "nothing correlates".
        sys.stderr.write(
            f"[vorna info] {result.num_cols} columns are more than the {ARROW_PAIR_COLUMNS} "
            "a table keeps correlation pairs for. Skipping correlation.\n"
        )
    return result
