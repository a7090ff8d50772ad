"""Readers for every file a user has, each ending in one of the engine's two
roads: the mapped CSV text (``CSVAdapter``) or the Arrow stream.

The reader is chosen by ``format=``, else by the file's first bytes (magic
numbers), else by its extension; compressed files are decompressed first and
the file inside goes through the same choice.

==============  =======================================  ==================
format          files                                    reader
==============  =======================================  ==================
csv             anything else (any encoding, dialect)    native CSV road
parquet         .parquet .pq, directories of them        pyarrow.parquet
jsonl           .jsonl .ndjson (one object per line)     pyarrow.json
json            .json (an array of objects, or lines)    pyarrow.json
excel           .xlsx .xlsm .xlsb .xls .ods              fastexcel
(compressed)    .gz .bz2 .xz .zst                        isal/zlib-ng/gzip,
                                                         bz2, lzma, zstandard
==============  =======================================  ==================
"""

import os

from vorna.formats import detect
from vorna.formats.csv_adapter import CSVAdapter, engine_file_name

__all__ = ["CSVAdapter", "FORMATS", "is_parquet_directory", "profile_file",
           "reads_as_many_csv_files"]

FORMATS = detect.FORMATS


def _no_supported_file(display):
    return RuntimeError(
        f"[vorna] No supported file in directory: {display} (a directory is read as one "
        "Parquet data set: expected .parquet or .pq files)")


def _named(exc, temp_path, display):
    """``exc`` with the temporary copy's path replaced by the source's."""
    text = str(exc)
    if temp_path not in text:
        return exc
    try:
        return type(exc)(text.replace(temp_path, display))
    except Exception:
        return RuntimeError(text.replace(temp_path, display))


def _renamed(result, display):
    if isinstance(result, dict):
        for r in result.values():
            _renamed(r, display)
        return result
    result.file_path = display
    result.file_name = engine_file_name(display)
    return result


def is_parquet_directory(source):
    """Whether ``source`` is a directory read as one Parquet data set: it
    holds Parquet files and no ``*.csv`` file of its own."""
    if not isinstance(source, (str, os.PathLike)):
        return False
    path = os.fspath(source)
    if not isinstance(path, str) or not os.path.isdir(path):
        return False
    from vorna.formats.parquet import parquet_files

    has_csv = any(n.endswith(".csv") for n in os.listdir(path))
    return not has_csv and bool(parquet_files(path))


def reads_as_many_csv_files(source, format=None):
    """Whether ``source`` is several CSV files read as one table: a list,
    a glob, or a directory that is not a Parquet data set."""
    from vorna import many_files

    if not many_files.is_many(source):
        return False
    if format is not None and detect.normalize_format(format) != "csv":
        return False
    return not is_parquet_directory(source)


def _stream_compressed_csv(path, kind, fmt, display, csv_options, show_progress, is_sampled,
                           sample_size, correlate, detect_dates):
    """The profile of compressed CSV text read as it is decompressed, or None
    when the file needs a decompressed copy (not CSV inside, or text the
    stream cannot read exactly as the plain file)."""
    from vorna.formats import compressed_stream as stream

    reader, raw = stream.open_stream(path, kind)
    with raw, reader:
        first, at_end = stream.read_first(reader, kind, display)
        inside = fmt or detect.detect_format(detect.strip_compression_suffix(path), first[:512])
        if inside != "csv":
            return None
        adapter = CSVAdapter(path, display=display, **csv_options)
        try:
            return stream.profile_compressed_csv(
                path, kind, reader, raw, first, at_end, adapter, show_progress, is_sampled,
                sample_size, correlate, display, detect_dates)
        except stream.NotStreamable:
            return None


def profile_file(path, profile_csv, *, format=None, sheet=None, header=None, encoding="auto",
                 delimiter=None, quote_char=None, escape_char=0, is_sampled=False,
                 sample_size=1000000, correlate=False, show_progress=True, display=None,
                 detect_dates=True):
    """Profiles the file (or Parquet directory) at ``path`` with the reader
    its format needs; ``profile_csv(path, show_progress, options)`` is the
    native CSV road. Returns a ``DatasetProfile``, or ``{sheet: profile}``
    for ``sheet="*"``. ``display`` is the name reported (default ``path``).
    """
    display = display or path
    fmt = detect.normalize_format(format) if format is not None else None
    if sheet is not None and fmt not in (None, "excel"):
        raise ValueError(f"sheet= applies to Excel and OpenDocument files, not to format={format!r}")
    sample = sample_size if is_sampled else None

    if os.path.isdir(path):
        from vorna.formats.parquet import parquet_files, profile_parquet

        if fmt not in (None, "parquet") or not parquet_files(path):
            raise _no_supported_file(display)
        return _renamed(profile_parquet(path, show_progress, sample, detect_dates), display)

    head = detect.read_head(path, 512)
    kind = detect.compression_of(path, head)
    if kind is not None:
        if fmt in (None, "csv"):
            result = _stream_compressed_csv(
                path, kind, fmt, display, dict(
                    encoding=encoding, delimiter=delimiter, quote_char=quote_char,
                    escape_char=escape_char, header=header),
                show_progress, is_sampled, sample_size, correlate, detect_dates)
            if result is not None:
                return result
        from vorna.formats.compressed import decompressed_copy

        with decompressed_copy(path, kind) as copy:
            try:
                result = profile_file(
                    copy, profile_csv, format=format, sheet=sheet, header=header,
                    encoding=encoding, delimiter=delimiter, quote_char=quote_char,
                    escape_char=escape_char, is_sampled=is_sampled, sample_size=sample_size,
                    correlate=correlate, show_progress=show_progress, display=display,
                    detect_dates=detect_dates)
            except (RuntimeError, ValueError, OSError) as exc:
                raise _named(exc, copy, display) from None
        return _renamed(result, display)

    fmt = fmt or detect.detect_format(path, head)
    if sheet is not None and fmt != "excel":
        raise ValueError(f"sheet= applies to Excel and OpenDocument files; {display} is read "
                         f"as {fmt}")
    if fmt == "csv":
        adapter = CSVAdapter(path, encoding=encoding, delimiter=delimiter, quote_char=quote_char,
                             escape_char=escape_char, header=header, display=display)
        return adapter.profile(profile_csv, show_progress, is_sampled, sample_size, correlate,
                               detect_dates)
    if fmt == "parquet":
        from vorna.formats.parquet import profile_parquet

        result = profile_parquet(path, show_progress, sample, detect_dates)
    elif fmt in ("json", "jsonl"):
        from vorna.formats.json_lines import profile_json

        result = profile_json(path, show_progress, sample, array=None if fmt == "json" else False,
                              detect_dates=detect_dates)
    else:
        from vorna.formats.excel import profile_excel

        result = profile_excel(path, show_progress, sheet, sample, detect_dates)
    return _renamed(result, display) if display != path else result
