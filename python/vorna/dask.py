"""Profiles on a Dask cluster: one partial profile per task, merged on the
cluster, finished on the client.

    from distributed import Client
    import vorna.dask
    with Client(n_workers=2, threads_per_worker=1) as client:
        p = vorna.dask.profile("exports/*.csv", client=client)

CSV sources (a path, a list, a glob or a directory of ``*.csv``) make a task
per file, or per byte range of a file larger than ``range_bytes`` (cut by
``vorna.plan_ranges`` and read under the kinds of the whole file). A
``dask.dataframe.DataFrame`` makes a task per partition, read through the
Arrow road. Partials travel as bytes (``PartialProfile.to_bytes``) and are
merged pairwise, neighbours with neighbours, in source order. Tasks are pure:
when a worker dies, Dask runs its tasks again elsewhere and the result is
the same.

Needs the ``dask`` extra: ``pip install vorna[dask]``.
"""

from __future__ import annotations

import math
import os
from typing import Any, List, Optional, Tuple

import vorna
from vorna import many_files
from vorna.partial import PartialProfile, plan_ranges

__all__ = ["profile", "partial"]

DEFAULT_RANGE_BYTES = 256 << 20


def _need_distributed():
    try:
        import distributed
    except ImportError as exc:
        raise ImportError(
            "vorna.dask needs dask.distributed: pip install 'vorna[dask]'") from exc
    return distributed


def _client(client):
    if client is not None:
        return client
    distributed = _need_distributed()
    try:
        return distributed.get_client()
    except ValueError as exc:
        raise ValueError(
            "vorna.dask.profile: no Dask client given and none is running; pass "
            "client=distributed.Client(...)") from exc


def _worker_threads() -> int:
    """The threads Dask gave this worker: a task reads with as many, so that
    the workers of one machine do not start a thread per core each."""
    try:
        from distributed import get_worker

        return max(1, int(get_worker().state.nthreads))
    except (ImportError, ValueError, AttributeError):
        return 0


def _csv_part(path: str, byte_range, kinds, options) -> bytes:
    return vorna.partial(path, byte_range=byte_range, kinds=kinds, threads=_worker_threads(),
                         **options).to_bytes()


def _frame_part(frame, name: str) -> bytes:
    return vorna.partial(frame, name=name, threads=_worker_threads()).to_bytes()


def _merge_two(a: bytes, b: bytes) -> bytes:
    merged = PartialProfile.from_bytes(a)
    merged.merge(PartialProfile.from_bytes(b))
    return merged.to_bytes()


def _tree_merge(client, futures):
    """Neighbours merged pairwise, level by level, on the cluster."""
    level = list(futures)
    while len(level) > 1:
        nxt = [client.submit(_merge_two, level[i], level[i + 1], pure=True)
               for i in range(0, len(level) - 1, 2)]
        if len(level) % 2:
            nxt.append(level[-1])
        level = nxt
    return level[0]


def _cluster_threads(client) -> int:
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception:  # a client without workers yet, or an unusual one
        return 1


def _csv_tasks(paths: List[str], range_bytes: int, options,
               threads: int = 1) -> List[Tuple[str, Any, Any]]:
    tasks = []
    for path in paths:
        size = os.path.getsize(path)
        if size > range_bytes:
            # A whole number of ranges per worker thread: 5 ranges on 2
            # threads leave one range to run alone at the end.
            parts = math.ceil(size / range_bytes)
            parts = math.ceil(parts / threads) * threads
            plan = plan_ranges(path, parts, **many_files._plan_options(options))
            tasks.extend((path, r, plan.kinds) for r in plan.ranges)
        else:
            tasks.append((path, None, None))
    return tasks


def _task_bytes(task) -> int:
    path, byte_range, _ = task
    if byte_range is not None:
        return byte_range[1] - byte_range[0]
    return os.path.getsize(path)


def _placement(client, sizes: List[int]) -> List[Optional[str]]:
    """A worker for each task, spreading the bytes evenly over the worker
    threads (largest task first, each to the thread with the fewest bytes).

    Left to the scheduler, equal ranges were sometimes split 5 and 3 between
    two one-thread workers, which made the whole run one range longer. The
    placement is loose (``allow_other_workers``): a dead or busy worker's
    tasks still go elsewhere."""
    try:
        workers = client.scheduler_info()["workers"]
    except Exception:  # an unusual client: leave placement to the scheduler
        return [None] * len(sizes)
    slots = [addr for addr, info in sorted(workers.items())
             for _ in range(max(1, int(info.get("nthreads", 1))))]
    if len(slots) < 2:
        return [None] * len(sizes)
    load = [0] * len(slots)
    out: List[Optional[str]] = [None] * len(sizes)
    for i in sorted(range(len(sizes)), key=lambda i: -sizes[i]):
        k = min(range(len(slots)), key=lambda k: load[k])
        load[k] += sizes[i]
        out[i] = slots[k]
    return out


def _is_dask_frame(source) -> bool:
    return type(source).__module__.split(".", 1)[0] in ("dask", "dask_expr") and hasattr(
        source, "to_delayed")


def partial(source, client=None, *, range_bytes: int = DEFAULT_RANGE_BYTES,
            name: Optional[str] = None, is_sampled: bool = False, sample_size: int = 1000000,
            correlate: bool = False, delimiter: int = 44, quote_char: int = 34,
            escape_char: int = 0, encoding: str = "auto",
            detect_dates: bool = True) -> PartialProfile:
    """The merged PartialProfile of source, computed on the cluster (see
    ``profile``)."""
    if not isinstance(range_bytes, int) or range_bytes < 1:
        raise ValueError(f"range_bytes must be a positive int, got {range_bytes!r}")
    client = _client(client)
    if _is_dask_frame(source):
        import dask

        label = name or "<dask dataframe>"
        parts = [dask.delayed(_frame_part, pure=True)(p, label) for p in source.to_delayed()]
        futures = client.compute(parts)
    else:
        options = dict(is_sampled=is_sampled, sample_size=sample_size, correlate=correlate,
                       delimiter=delimiter, quote_char=quote_char, escape_char=escape_char,
                       encoding=encoding, detect_dates=detect_dates)
        if many_files.is_many(source):
            paths = many_files.resolve_paths(source)
        elif isinstance(source, (str, os.PathLike)):
            paths = [os.fspath(source)]
        else:
            raise TypeError("vorna.dask.profile expects CSV paths (a path, list, glob or "
                            "directory) or a dask.dataframe.DataFrame, got "
                            + type(source).__name__)
        many_files.check_headers(paths, options)
        tasks = _csv_tasks(paths, range_bytes, options, _cluster_threads(client))
        places = _placement(client, [_task_bytes(t) for t in tasks])
        futures = [client.submit(_csv_part, path, r, kinds, options, pure=True,
                                 workers=None if place is None else [place],
                                 allow_other_workers=place is not None)
                   for (path, r, kinds), place in zip(tasks, places)]
    return PartialProfile.from_bytes(_tree_merge(client, futures).result())


def profile(source, client=None, **options) -> "vorna.DatasetProfile":
    """Profile source on a Dask cluster and return a ``DatasetProfile``.

    source
        CSV paths (one path, a list, a glob or a directory of ``*.csv`` with
        one header) or a ``dask.dataframe.DataFrame``.
    client
        A ``distributed.Client``; by default the running one.
    range_bytes
        Files larger than this (default 256 MiB) are cut into byte ranges of
        about this size, one task each.
    The CSV options (``is_sampled``, ``sample_size``, ``correlate``,
    ``delimiter``, ``quote_char``, ``escape_char``, ``encoding``) are those of
    ``vorna.profile``; ``name`` names a data frame.
    """
    return partial(source, client, **options).finalize()
