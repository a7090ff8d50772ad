"""Profiling of in-memory tables: anything that exports the Arrow PyCapsule
stream interface (``__arrow_c_stream__``), such as a pyarrow Table or
RecordBatchReader, a polars DataFrame or a pandas DataFrame (pandas >= 2.2).

The batches go to the native ``ArrowProfiler`` through the Arrow C Data
Interface, so their buffers are read in place. pyarrow is needed on this path
only; CSV profiling never imports it.
"""

from collections import deque

from brisvel_core import ArrowProfiler

from vorna.progress import progress_bar

__all__ = ["profile_dataframe"]


def _import_pyarrow():
    try:
        import pyarrow
        from pyarrow.cffi import ffi
    except ImportError as exc:
        raise ImportError(
            "profiling a data frame or Arrow table needs pyarrow (pip install pyarrow); "
            "CSV files can be profiled without it"
        ) from exc
    return pyarrow, ffi


def _readable_column(pa, column):
    """The column in a layout the engine reads, converting only when needed.

    The engine reads neither dictionary columns (pandas categoricals, polars
    Categorical) nor string views (polars' strings): it would profile them as
    all-null. These two are copied into plain arrays; every other column is
    passed on as it is, other unsupported types included (the engine profiles
    those as null and warns).
    """
    if pa.types.is_dictionary(column.type):
        # Decode after making the values readable: pyarrow cannot take()
        # from every value type (string views, for one).
        values = _readable_column(pa, column.dictionary)
        if values is not column.dictionary:
            column = pa.DictionaryArray.from_arrays(column.indices, values)
        return column.dictionary_decode()
    is_string_view = getattr(pa.types, "is_string_view", None)  # pyarrow >= 16
    if is_string_view is not None and is_string_view(column.type):
        return column.cast(pa.large_string())
    return column


def _readable(pa, batch):
    given = batch.columns
    columns = [_readable_column(pa, column) for column in given]
    if all(new is old for new, old in zip(columns, given)):
        return batch
    return pa.RecordBatch.from_arrays(columns, names=batch.schema.names)


def _batches(pa, obj):
    """All record batches of the stream, read ahead (no copy of the data)
    because the profiler must know the total row count when it is created."""
    from_stream = getattr(pa.RecordBatchReader, "from_stream", None)
    if from_stream is not None:
        reader = from_stream(obj)
        schema = reader.schema
        batches = deque(_readable(pa, batch) for batch in reader)
    else:  # pyarrow 14 has no from_stream; pa.table reads the same stream
        table = pa.table(obj)
        schema = table.schema
        batches = deque(_readable(pa, batch) for batch in table.to_batches())
    if not batches:
        # An empty table still has columns: one empty batch fixes them.
        empty = [pa.array([], type=field.type) for field in schema]
        batches.append(_readable(pa, pa.RecordBatch.from_arrays(empty, schema=schema)))
    return batches


def profile_dataframe(obj, name="<dataframe>", correlate=False, show_progress=False):
    """Profile a table given through ``__arrow_c_stream__`` and return a
    ``DatasetProfile`` whose ``file_name`` and ``file_path`` are ``name``.

    ``correlate`` is accepted so that ``vorna.profile`` takes the same
    arguments for files and tables. It changes nothing here: the Arrow engine
    computes correlations for tables of up to 1000 columns and skips them
    (``correlation_skipped``) above that, whatever is asked.

    ``show_progress`` (``True``, ``False`` or ``"always"``, as for
    ``vorna.profile``) shows the rows done after each batch; Ctrl-C takes
    effect between batches.
    """
    if not hasattr(obj, "__arrow_c_stream__"):
        raise TypeError(
            "expected a data frame or Arrow table exporting __arrow_c_stream__ "
            "(pyarrow Table or RecordBatchReader, polars DataFrame, pandas DataFrame "
            "with pandas >= 2.2), got " + type(obj).__name__
        )
    if not isinstance(name, str):
        raise TypeError("name must be a str, got " + type(name).__name__)
    if not isinstance(correlate, bool):
        raise TypeError("correlate must be True or False, got " + type(correlate).__name__)
    bar = progress_bar(show_progress, name, unit="rows")
    pa, ffi = _import_pyarrow()

    batches = _batches(pa, obj)
    total_rows = sum(batch.num_rows for batch in batches)
    profiler = ArrowProfiler(name, total_rows)
    rows_done = 0
    schema = ffi.new("struct ArrowSchema*")
    array = ffi.new("struct ArrowArray*")
    schema_addr = int(ffi.cast("uintptr_t", schema))
    array_addr = int(ffi.cast("uintptr_t", array))
    try:
        while batches:
            # Dropping each batch once consumed lets its memory go early.
            batch = batches.popleft()
            rows = batch.num_rows
            batch._export_to_c(array_addr, schema_addr)
            del batch
            profiler.consume_batch(schema_addr, array_addr)
            rows_done += rows
            if bar is not None:
                bar(rows_done, total_rows)
    except BaseException:
        if bar is not None:
            bar.close(finished=False)
            bar = None
        raise
    finally:
        # The profiler releases what it takes over; this covers a failure
        # between the export and that point.
        if array.release != ffi.NULL:
            array.release(array)
        if schema.release != ffi.NULL:
            schema.release(schema)
    if bar is not None:
        bar.close()
    return profiler.finalize()
