"""The end of every table reader: batches into the native Arrow stream
profiler, one at a time, reported under the file's own path and name."""

import os

from brisvel_core import ArrowStreamProfiler

from vorna.progress import progress_bar


def capped(batches, limit):
    """The batches up to ``limit`` rows in all (the last one sliced)."""
    left = limit
    for batch in batches:
        if left <= 0:
            return
        if batch.num_rows > left:
            batch = batch.slice(0, left)
        left -= batch.num_rows
        yield batch


def reader_of(schema, batches):
    import pyarrow as pa

    return pa.RecordBatchReader.from_batches(schema, batches)


def profile_reader(reader, path, show_progress, total_rows=None, sample=None, notes=(),
                   detect_dates=True):
    """Profiles an Arrow stream (anything with ``__arrow_c_stream__``).

    ``sample``: profile the first ``sample`` rows only (``is_sampled``).
    ``detect_dates``: dates, times, timestamps and durations as microseconds
    with their unit, zone and ISO texts (False: raw tick counts).
    Errors raised by the reader while batches are read get the path in front.
    """
    name = os.path.basename(os.path.normpath(path)) or path
    bar = progress_bar(show_progress, name, unit="rows")
    if sample is not None and sample >= 0:
        reader = reader_of(reader.schema, capped(reader, sample))
        if total_rows is not None:
            total_rows = min(total_rows, sample)
    profiler = ArrowStreamProfiler(name, detect_dates=detect_dates)
    on_batch = None if bar is None else (lambda rows: bar(rows, total_rows))
    try:
        profiler.consume_stream(reader, on_batch)
    except BaseException as exc:
        if bar is not None:
            bar.close(finished=False)
        raise with_path(exc, path)
    if bar is not None:
        bar.close()
    result = profiler.finalize()
    result.file_path = path
    result.file_name = name
    if sample is not None and sample >= 0:
        result.is_sampled = True
    if notes:
        result._add_warnings(list(notes))
    return result


def with_path(exc, path):
    """``exc`` with the file's path in front of its message, keeping its type
    when that type takes one message (pyarrow's and fastexcel's errors do)."""
    if isinstance(exc, (KeyboardInterrupt, SystemExit, MemoryError, ImportError)):
        return exc
    text = str(exc)
    if text.startswith(path):
        return exc
    message = f"{path}: {text}"
    try:
        new = type(exc)(message)
    except Exception:
        new = RuntimeError(message)
    new.__cause__ = exc
    return new
