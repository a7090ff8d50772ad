"""Parquet files and directories of them, through pyarrow, row group by row
group (one batch in memory at a time)."""

import os

from vorna.formats._optional import require
from vorna.formats.arrow_road import profile_reader, reader_of, with_path
from vorna.formats.detect import PARQUET_SUFFIXES

BATCH_ROWS = 65536


def parquet_files(directory):
    """The Parquet files under ``directory`` (recursively, hidden ones left out)."""
    found = []
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "_")))
        found += [os.path.join(root, f) for f in sorted(files)
                  if f.lower().endswith(PARQUET_SUFFIXES) and not f.startswith((".", "_"))]
    return found


def profile_parquet(path, show_progress, sample=None, detect_dates=True):
    pq = require("pyarrow.parquet", "reading Parquet")
    try:
        if os.path.isdir(path):
            ds = require("pyarrow.dataset", "reading a directory of Parquet files")
            dataset = ds.dataset(parquet_files(path), format="parquet")
            total = None
            reader = dataset.scanner(batch_size=BATCH_ROWS).to_reader()
        else:
            pf = pq.ParquetFile(path)
            total = pf.metadata.num_rows
            reader = reader_of(pf.schema_arrow, pf.iter_batches(batch_size=BATCH_ROWS))
    except (OSError, ValueError, TypeError) as exc:
        raise with_path(exc, path) from exc
    return profile_reader(reader, path, show_progress, total_rows=total, sample=sample,
                          detect_dates=detect_dates)
