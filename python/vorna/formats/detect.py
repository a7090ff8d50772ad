"""Which reader a path needs: ``format=`` first, then the file's first bytes
(magic numbers are trusted over names: a ``.csv`` that is really gzip is
decompressed), then its extension; anything else is CSV text."""

import os

FORMATS = ("csv", "parquet", "jsonl", "json", "excel")
# Names accepted for format= and --input-format, mapped to a reader.
_ALIASES = {
    "csv": "csv", "tsv": "csv", "txt": "csv", "text": "csv",
    "parquet": "parquet", "pq": "parquet",
    "jsonl": "jsonl", "ndjson": "jsonl", "json-lines": "jsonl", "jsonlines": "jsonl",
    "json": "json",
    "excel": "excel", "xlsx": "excel", "xlsm": "excel", "xlsb": "excel", "xls": "excel",
    "ods": "excel",
}
_EXTENSIONS = {
    ".parquet": "parquet", ".pq": "parquet",
    ".jsonl": "jsonl", ".ndjson": "jsonl",
    ".json": "json",
    ".xlsx": "excel", ".xlsm": "excel", ".xlsb": "excel", ".xls": "excel", ".ods": "excel",
}
COMPRESSIONS = {".gz": "gzip", ".gzip": "gzip", ".bz2": "bz2", ".xz": "xz", ".zst": "zstd",
                ".zstd": "zstd"}
_MAGIC = [
    (b"\x1f\x8b", "gzip"),
    (b"BZh", "bz2"),
    (b"\xfd7zXZ\x00", "xz"),
    (b"\x28\xb5\x2f\xfd", "zstd"),
    (b"PAR1", "parquet"),
    (b"PK\x03\x04", "excel"),             # xlsx, xlsm, xlsb and ods are zip files
    (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "excel"),  # xls (OLE2)
]
PARQUET_SUFFIXES = (".parquet", ".pq")


def normalize_format(format):
    if not isinstance(format, str):
        raise TypeError(f"format must be a str or None, got {type(format).__name__}")
    key = format.strip().lower().lstrip(".")
    if key in COMPRESSIONS or "." + key in COMPRESSIONS:
        raise ValueError(
            f"format={format!r} names a compression, not a format: compressed files are "
            "recognised by their first bytes; pass the format of the text inside, e.g. 'csv'")
    try:
        return _ALIASES[key]
    except KeyError:
        raise ValueError(
            f"unknown format {format!r}: expected one of {', '.join(FORMATS)}") from None


def read_head(path, size=16):
    try:
        with open(path, "rb") as f:
            return f.read(size)
    except OSError:
        return b""  # the reader that follows names what is wrong with the path


def has_known_magic(head):
    """Whether ``head`` begins like a compressed file, Parquet or a workbook."""
    return any(head.startswith(magic) for magic, _ in _MAGIC)


def compression_of(path, head):
    """'gzip', 'bz2', 'xz', 'zstd' or None, from the first bytes."""
    for magic, kind in _MAGIC:
        if kind in ("gzip", "bz2", "xz", "zstd") and head.startswith(magic):
            return kind
    return None


def detect_format(path, head):
    """The reader for an uncompressed file: by magic number, then extension."""
    for magic, kind in _MAGIC:
        if head.startswith(magic) and kind in FORMATS:
            return kind
    ext = os.path.splitext(path)[1].lower()
    return _EXTENSIONS.get(ext, "csv")


def strip_compression_suffix(name):
    root, ext = os.path.splitext(name)
    return root if ext.lower() in COMPRESSIONS else name
