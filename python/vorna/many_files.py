"""Many CSV files as one table: a list of paths, a glob or a directory.

Files are profiled one after another (each with all threads) into partial
profiles and merged in order. Every file must have the header of the first;
the check reads only the headers, before any file is profiled.
"""

from __future__ import annotations

import glob
import os
from typing import Any, Dict, List

import brisvel_core as _core

__all__ = ["is_many", "resolve_paths", "check_headers", "partial_files", "with_dialect"]

_GLOB_CHARS = "*?["


def _is_glob(text: str) -> bool:
    return any(ch in text for ch in _GLOB_CHARS) and not os.path.exists(text)


def is_many(source: Any) -> bool:
    """Whether source names several files: a list or tuple, a glob pattern
    or a directory."""
    if isinstance(source, (list, tuple)):
        return True
    if isinstance(source, (str, os.PathLike)):
        text = os.fspath(source)
        return isinstance(text, str) and (_is_glob(text) or os.path.isdir(text))
    return False


def resolve_paths(source: Any) -> List[str]:
    """The files of source, in order: a list as given, a glob's matches
    sorted, a directory's ``*.csv`` files sorted. ValueError naming the
    pattern when there are none."""
    if isinstance(source, (list, tuple)):
        paths = [os.fspath(p) for p in source]
        if not paths:
            raise ValueError("[vorna] No files to profile: the list of paths is empty")
        for p in paths:
            if not isinstance(p, str):
                raise TypeError("paths must be str or os.PathLike, got " + type(p).__name__)
        return paths
    text = os.fspath(source)
    if os.path.isdir(text):
        paths = sorted(glob.glob(os.path.join(glob.escape(text), "*.csv")))
        if not paths:
            raise ValueError(f"[vorna] No CSV files in directory {text!r} (looked for *.csv, "
                             "or for Parquet files to read as one data set)")
        return paths
    paths = sorted(p for p in glob.glob(text) if os.path.isfile(p))
    if not paths:
        raise ValueError(f"[vorna] No files match the pattern {text!r}")
    return paths


def with_dialect(first_path: str, options: Dict[str, Any]) -> Dict[str, Any]:
    """options with a delimiter and quote left as None (guess) read from the
    first file, and one-character strings turned into codes: every file is
    read with the dialect of the first."""
    from vorna.formats import sniff

    out = dict(options)
    delimiter, quote = options.get("delimiter"), options.get("quote_char")
    if delimiter is None or quote is None:
        text = sniff.read_head(first_path)
        q = None if quote is None else chr(sniff.char_code(quote, "quote_char", 34))
        if delimiter is None:
            delimiter = sniff.sniff_delimiter(text, q)
        if quote is None:
            quote = sniff.sniff_quote(text, chr(sniff.char_code(delimiter, "delimiter", 44)))
    out["delimiter"] = sniff.char_code(delimiter, "delimiter", 44)
    out["quote_char"] = sniff.char_code(quote, "quote_char", 34)
    out["escape_char"] = sniff.char_code(options.get("escape_char", 0), "escape_char", 0)
    return out


def _csv_options(options: Dict[str, Any]) -> Dict[str, Any]:
    return {k: options[k] for k in ("delimiter", "quote_char", "escape_char", "encoding")
            if k in options}


def _plan_options(options: Dict[str, Any]) -> Dict[str, Any]:
    """The options plan_ranges takes: the dialect, and whether dates type
    columns."""
    out = _csv_options(options)
    if "detect_dates" in options:
        out["detect_dates"] = options["detect_dates"]
    return out


def _describe_difference(first: List[str], other: List[str]) -> str:
    for i, (a, b) in enumerate(zip(first, other)):
        if a != b:
            return f"column {i} is {b!r} where the first file has {a!r}"
    if len(other) > len(first):
        return (f"it has {len(other)} columns, the first file {len(first)}: "
                f"{other[len(first)]!r} is extra")
    return (f"it has {len(other)} columns, the first file {len(first)}: "
            f"{first[len(other)]!r} is missing")


def check_headers(paths: List[str], options: Dict[str, Any]) -> List[str]:
    """The column names shared by every file; ValueError naming the first
    file whose header differs from the first file's, and how."""
    csv = _csv_options(options)
    first = _core.csv_column_names(paths[0], **csv)
    for path in paths[1:]:
        names = _core.csv_column_names(path, **csv)
        if names != first:
            raise ValueError(
                f"[vorna] {path!r} does not have the header of {paths[0]!r}: "
                + _describe_difference(first, names)
            )
    return first


def partial_files(paths: List[str], options: Dict[str, Any], on_file=None):
    """One PartialProfile of every file, merged in order. ``on_file(i, path)``
    runs before file i is read."""
    check_headers(paths, options)
    merged = None
    for i, path in enumerate(paths):
        if on_file is not None:
            on_file(i, path)
        part = _core.partial_csv(path, **options)
        merged = part if merged is None else merged.merge(part)
    return merged
