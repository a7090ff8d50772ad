"""Partial profiles: unfinished profiles that merge, travel and finish.

    import vorna as vn
    a = vn.partial("january.csv")
    b = vn.partial("february.csv")
    p = vn.merge([a, b]).finalize()          # one DatasetProfile of both
    data = a.to_bytes()                      # or pickle.dumps(a)
    a2 = vn.PartialProfile.from_bytes(data)

One big file across workers::

    plan = vn.plan_ranges("big.csv", parts=8)
    parts = [vn.partial("big.csv", byte_range=r, kinds=plan.kinds) for r in plan.ranges]
    p = vn.merge(parts).finalize()           # equals vn.profile("big.csv")
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

import brisvel_core as _core
from brisvel_core import PartialProfile

from vorna import many_files

__all__ = ["PartialProfile", "RangePlan", "merge", "partial", "plan_ranges"]


@dataclass(frozen=True)
class RangePlan:
    """Byte ranges of one CSV file, cut at line starts, and the column kinds
    every range is read under."""

    path: str
    ranges: List[Tuple[int, int]]
    kinds: List[str]
    names: List[str]
    size: int


def _check_char_options(delimiter, quote_char, escape_char):
    for label, value in (("delimiter", delimiter), ("quote_char", quote_char),
                         ("escape_char", escape_char)):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError(f"{label} must be a character code (int), got "
                            + type(value).__name__)


def plan_ranges(path: Union[str, "os.PathLike[str]"], parts: int, delimiter: int = 44,
                quote_char: int = 34, escape_char: int = 0,
                encoding: str = "auto", detect_dates: bool = True) -> RangePlan:
    """Cut a CSV file into at most ``parts`` byte ranges at line starts (as
    the engine cuts its chunks; one range when a quoted field spans a line
    break) and fix its column kinds from the type sample. Profile each range
    with ``partial(path, byte_range=r, kinds=plan.kinds)``; merged in range
    order they equal ``profile(path)``. ``detect_dates`` as for ``profile``
    (the kinds then may say "datetime")."""
    if not isinstance(parts, int) or isinstance(parts, bool) or parts < 1:
        raise ValueError(f"parts must be a positive int, got {parts!r}")
    _check_char_options(delimiter, quote_char, escape_char)
    path = os.fspath(path)
    got = _core.plan_ranges(path, min(parts, 2**31 - 1), delimiter=delimiter,
                            quote_char=quote_char, escape_char=escape_char, encoding=encoding,
                            detect_dates=detect_dates)
    return RangePlan(path=path, ranges=[tuple(r) for r in got["ranges"]],
                     kinds=list(got["kinds"]), names=list(got["names"]), size=got["size"])


def partial(
    source: Any,
    *,
    byte_range: Optional[Tuple[int, int]] = None,
    kinds: Optional[Sequence[str]] = None,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    correlate: bool = False,
    delimiter: int = 44,
    quote_char: int = 34,
    escape_char: int = 0,
    encoding: str = "auto",
    name: Optional[str] = None,
    threads: int = 0,
    detect_dates: bool = True,
) -> PartialProfile:
    """The unfinished profile of a source, to merge with others and finish.

    source
        A CSV path; a list of paths, a glob (``"exports/*.csv"``) or a
        directory (its ``*.csv`` files, sorted), all with the same header,
        read one after another and merged; or any table ``vorna.profile``
        takes (an object with ``__arrow_c_stream__``, a polars LazyFrame, a
        pandas frame), read through the Arrow road.
    byte_range, kinds
        For one CSV path: read only bytes ``[start, end)`` (a range from
        ``plan_ranges``) under the given column kinds.
    threads
        Threads reading a CSV file's chunks, or recording a table batch's
        columns (0: one per core, at most 8). Results do not depend on it.
    The other options are those of ``vorna.profile``.
    """
    _check_char_options(delimiter, quote_char, escape_char)
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 0:
        raise ValueError(f"threads must be an int >= 0, got {threads!r}")
    options = dict(is_sampled=is_sampled, sample_size=sample_size, correlate=correlate,
                   delimiter=delimiter, quote_char=quote_char, escape_char=escape_char,
                   encoding=encoding, threads=threads, detect_dates=detect_dates)
    if many_files.is_many(source):
        if byte_range is not None or kinds is not None:
            raise ValueError("byte_range and kinds apply to one file, not to several")
        return many_files.partial_files(many_files.resolve_paths(source), options)
    if isinstance(source, (str, os.PathLike)):
        if byte_range is not None:
            start, end = byte_range
            if not all(isinstance(v, int) and not isinstance(v, bool) and v >= 0
                       for v in (start, end)):
                raise ValueError(f"byte_range must be two offsets >= 0, got {byte_range!r}")
            byte_range = (start, end)
        return _core.partial_csv(os.fspath(source), byte_range=byte_range,
                                 kinds=None if kinds is None else list(kinds), **options)
    if byte_range is not None or kinds is not None:
        raise ValueError("byte_range and kinds apply to a CSV path only")
    from vorna.dataframe import DEFAULT_NAME, _default_name, _streams, is_table

    if not is_table(source):
        raise TypeError("partial() expects a CSV path, a list or glob of CSV paths, a "
                        "directory, or a table with __arrow_c_stream__, got "
                        + type(source).__name__)
    if name is None:
        name = _default_name(source)
    profiler = _core.ArrowStreamProfiler(name, threads, detect_dates)
    column_name = name if name != DEFAULT_NAME else "values"
    for stream in _streams(source, column_name):
        profiler.consume_stream(stream)
    return profiler.partial()


def merge(partials: Iterable[PartialProfile]) -> PartialProfile:
    """One PartialProfile of every given partial, merged in order (a new
    object; the given ones are left as they were). ValueError when there are
    none or their columns differ."""
    merged = None
    for p in partials:
        if not isinstance(p, PartialProfile):
            raise TypeError("merge() takes PartialProfile objects, got " + type(p).__name__)
        merged = p.copy() if merged is None else merged.merge(p)
    if merged is None:
        raise ValueError("[vorna] merge() needs at least one partial profile")
    return merged
