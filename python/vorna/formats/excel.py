"""Excel and OpenDocument workbooks (.xlsx .xlsm .xlsb .xls .ods) through
fastexcel (Rust calamine), which hands each sheet over as Arrow. A sheet is
read whole, as calamine does; a workbook's sheets are read one at a time."""

from vorna.formats._optional import require
from vorna.formats.arrow_road import profile_reader, reader_of, with_path

ALL_SHEETS = "*"


def _sheet_key(sheet, names, path):
    if sheet is None:
        if not names:
            raise ValueError(f"{path}: the workbook holds no sheet")
        return 0
    if isinstance(sheet, bool) or not isinstance(sheet, (int, str)):
        raise TypeError(f"sheet must be a sheet name, an index or '*', got {type(sheet).__name__}")
    if isinstance(sheet, int):
        if not -len(names) <= sheet < len(names):
            raise ValueError(
                f"{path}: no sheet at index {sheet}; the workbook has {len(names)} "
                f"({', '.join(map(repr, names))})")
        return sheet % len(names)
    if sheet not in names:
        raise ValueError(
            f"{path}: no sheet named {sheet!r}; the workbook has {', '.join(map(repr, names))}")
    return names.index(sheet)


def _whole_numbers_as_int(batch):
    """Excel keeps every number as a double; a column whose numbers are all
    whole and within the exact range of a double is an integer column, and
    is profiled as one (exact sum, min and max) like the same CSV column."""
    import pyarrow as pa
    import pyarrow.compute as pc

    columns = []
    for col in batch.columns:
        if pa.types.is_floating(col.type) and col.null_count < len(col):
            valid = col.drop_null()
            whole = pc.all(pc.equal(pc.floor(valid), valid)).as_py()
            if whole and pc.max(pc.abs(valid)).as_py() <= 2.0 ** 53:
                col = col.cast(pa.int64())
        columns.append(col)
    return pa.RecordBatch.from_arrays(columns, names=batch.schema.names)


def _profile_sheet(reader, index, names, path, show_progress, sample, detect_dates=True):
    try:
        batch = reader.load_sheet(index, n_rows=sample if sample is not None else None)
        batch = batch.to_arrow()
    except Exception as exc:  # fastexcel's errors have no common base beyond this
        raise with_path(exc, path) from exc
    batch = _whole_numbers_as_int(batch)
    stream = reader_of(batch.schema, [batch])
    note = f"sheet {names[index]!r}" + (f" of {len(names)}" if len(names) > 1 else "")
    return profile_reader(stream, path, show_progress, total_rows=batch.num_rows,
                          sample=sample, notes=[note], detect_dates=detect_dates)


def profile_excel(path, show_progress, sheet=None, sample=None, detect_dates=True):
    """One profile, or ``{sheet name: profile}`` for ``sheet="*"``."""
    fastexcel = require("fastexcel", "reading Excel and OpenDocument files")
    require("pyarrow", "reading Excel and OpenDocument files", "excel")
    try:
        reader = fastexcel.read_excel(path)
        names = list(reader.sheet_names)
    except Exception as exc:
        raise with_path(exc, path) from exc
    if isinstance(sheet, str) and sheet == ALL_SHEETS:
        return {name: _profile_sheet(reader, i, names, path, show_progress, sample, detect_dates)
                for i, name in enumerate(names)}
    index = _sheet_key(sheet, names, path)
    return _profile_sheet(reader, index, names, path, show_progress, sample, detect_dates)
