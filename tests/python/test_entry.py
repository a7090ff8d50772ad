"""`profile`: argument checks, refusals, pass-through to the builder, threads."""

import json
import os
import pathlib
import signal
import threading
import time

import pytest

import brisvel_core
from brisvel_core import profile

SMALL = "a,b\n1,x\n2,y\n"
NOT_OPENED = "'\nCheck: file exists, readable permissions, valid path"
CSV_ADAPTER = "UTF-16 input must be normalized by CSVAdapter before native profiling"


def _binary():
    data = bytearray(b"a,b\n" + b"1,2\n" * 40)
    data[100] = 0
    return bytes(data)


# (id, file content or None for a missing file, keyword arguments, exception, message)
# "{path}" in a message stands for the profiled path.
FAILURES = [
    ("delimiter-256", SMALL, {"delimiter": 256}, ValueError, "delimiter must be a byte"),
    ("delimiter-negative", SMALL, {"delimiter": -1}, ValueError, "delimiter must be a byte"),
    ("delimiter-reported-first", SMALL, {"delimiter": 300, "quote_char": 300}, ValueError,
     "delimiter must be a byte"),
    ("quote-char", SMALL, {"quote_char": 256}, ValueError, "quote_char must be a byte"),
    ("escape-char", SMALL, {"escape_char": -5}, ValueError, "escape_char must be a byte"),
    ("escape-char-int32-max", SMALL, {"escape_char": 2**31 - 1}, ValueError,
     "escape_char must be a byte"),
    ("utf-16", SMALL, {"encoding": "utf-16"}, ValueError, CSV_ADAPTER),
    ("utf-16-le-missing-file", None, {"encoding": "utf-16-le"}, ValueError, CSV_ADAPTER),
    ("utf-16-be", SMALL, {"encoding": "utf-16-be"}, ValueError, CSV_ADAPTER),
    ("byte-check-before-encoding", SMALL, {"delimiter": -1, "encoding": "utf-16"}, ValueError,
     "delimiter must be a byte"),
    ("missing-file", None, {}, RuntimeError, "Cannot open file: '{path}" + NOT_OPENED),
    ("binary-file", _binary(), {}, RuntimeError,
     "File appears to be binary (contains NULL bytes), not CSV: {path}"),
    ("empty-file", b"", {}, RuntimeError, "[vorna] Failed to read header from: {path} at line 1"),
    ("blank-header-line", b"\na,b\n1,2\n", {}, RuntimeError,
     "[vorna] Failed to read header from: {path} at line 1"),
    ("utf-16-odd-length", b"\xff\xfea\x00b", {}, RuntimeError,
     "Invalid UTF-16 byte length: {path}"),
    ("utf-16-lone-surrogate", b"\xff\xfe\x00\xd8A\x00", {}, RuntimeError,
     "Invalid UTF-16 surrogate pair: {path}"),
    ("utf-16-no-header", b"\xff\xfe\n\x00", {}, RuntimeError,
     "[vorna] Failed to read UTF-16 header from: {path}"),
]


@pytest.mark.parametrize("content, kwargs, exc, message", [f[1:] for f in FAILURES],
                         ids=[f[0] for f in FAILURES])
def test_profile_failures(tmp_path, content, kwargs, exc, message):
    path = tmp_path / "input.csv"
    if content is not None:
        path.write_bytes(content.encode() if isinstance(content, str) else content)
    with pytest.raises(exc) as info:
        profile(str(path), **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message.format(path=path)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((None,), {}), ((pathlib.Path("x.csv"),), {}), ((b"x.csv",), {}), (("\ud800",), {}),
        ((), {"show_progress": 1}), ((), {"correlate": 0}), ((), {"is_sampled": None}),
        ((), {"sample_size": 1.5}), ((), {"sample_size": 2**63}), ((), {"sample_size": "10"}),
        ((), {"delimiter": ","}), ((), {"delimiter": 44.0}), ((), {"delimiter": 2**31}),
        ((), {"quote_char": None}), ((), {"escape_char": -(2**31) - 1}),
        ((), {"encoding": None}), ((), {"encoding": b"auto"}), ((), {"header": False}),
    ],
)
def test_profile_refuses_argument_types(write_file, args, kwargs):
    path = write_file("small.csv", SMALL)
    with pytest.raises(TypeError):
        profile(*(args or (path,)), **kwargs)


def _without_timing(p):
    report = json.loads(p.to_json())
    del report["scan_time_ms"]
    return report


@pytest.mark.parametrize(
    "kwargs",
    [
        {"show_progress": True, "is_sampled": False, "sample_size": 1000000, "correlate": False,
         "delimiter": 44, "quote_char": 34, "escape_char": 0, "encoding": "auto"},
        {"show_progress": False},
        {"encoding": "UTF-16"},  # only the exact lower-case names are refused
        {"encoding": "latin-1"},
    ],
)
def test_options_that_do_not_change_the_result(write_file, kwargs):
    path = write_file("small.csv", SMALL)
    assert _without_timing(profile(path, **kwargs)) == _without_timing(profile(path))


def test_positional_arguments_match_keywords(write_file):
    path = write_file("semi.csv", "a;b\n1;2\n")
    by_position = profile(path, False, True, 5, True, ord(";"), 34, 0, "auto")
    assert [c.name for c in by_position.columns] == ["a", "b"]
    assert by_position.is_sampled is True


@pytest.mark.parametrize("delimiter, names", [(ord(";"), ["a,b", "c"]), (44, ["a", "b;c"]),
                                              (0, ["a,b;c"]), (255, ["a,b;c"])])
def test_delimiter_codes_reach_the_reader(write_file, delimiter, names):
    path = write_file("d.csv", "a,b;c\n1,2;3\n")
    assert [c.name for c in profile(path, delimiter=delimiter).columns] == names


@pytest.mark.parametrize("sample_size", [-1, 0, 10**12])
def test_sample_size_is_passed_unchecked(write_file, sample_size):
    path = write_file("small.csv", SMALL)
    p = profile(path, is_sampled=True, sample_size=sample_size)
    assert (p.is_sampled, p.num_rows) == (True, 2)


def _write_big(path, header, row, rows_per_block, blocks):
    block = "".join(row(i) for i in range(rows_per_block))
    with open(path, "w", newline="") as f:
        f.write(header)
        for _ in range(blocks):
            f.write(block)


def test_threads_profile_concurrently_while_python_runs(tmp_path):
    a, b = tmp_path / "a.csv", tmp_path / "b.csv"
    _write_big(a, "n,half,label\n", lambda i: f"{i},{i * 0.5},s{i % 7}\n", 1000, 1500)
    _write_big(b, "flag,x\n", lambda i: f"{'true' if i % 4 else 'false'},{i % 10}\n", 400, 4000)

    ticks, results, spans = [], {}, {}
    stop = threading.Event()
    start = threading.Barrier(3)

    def count():
        start.wait()
        while not stop.is_set():
            ticks.append(time.perf_counter())

    def run(key, path):
        start.wait()
        t0 = time.perf_counter()
        results[key] = profile(str(path))
        spans[key] = (t0, time.perf_counter())

    counter = threading.Thread(target=count)
    workers = [threading.Thread(target=run, args=(k, p)) for k, p in (("a", a), ("b", b))]
    for t in [counter, *workers]:
        t.start()
    for t in workers:
        t.join()
    stop.set()
    counter.join()

    pa, pb = results["a"], results["b"]
    assert (pa.num_rows, [c.name for c in pa.columns]) == (1_500_000, ["n", "half", "label"])
    assert [c.type_str for c in pa.columns] == ["int", "float", "str"]
    assert [c.mean for c in pa.columns[:2]] == pytest.approx([499.5, 249.75], rel=1e-12)
    assert (pb.num_rows, [c.name for c in pb.columns]) == (1_600_000, ["flag", "x"])
    assert [c.type_str for c in pb.columns] == ["bool", "int"]
    assert [c.mean for c in pb.columns] == pytest.approx([0.75, 4.5], rel=1e-12)

    # Both builds ran at the same time, and the counting thread kept running
    # Python code in the middle of each of them.
    (a0, a1), (b0, b1) = spans["a"], spans["b"]
    assert a0 < b1 and b0 < a1
    for t0, t1 in spans.values():
        lo, hi = t0 + (t1 - t0) * 0.25, t1 - (t1 - t0) * 0.25
        assert any(lo < t < hi for t in ticks), "no Python code ran during the build"


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_forked_child_profiles_after_the_parent(tmp_path):
    # The parent's build leaves its worker pool behind; a child forked from
    # it (multiprocessing's default start on Linux) has none of those
    # threads and must not wait for them.
    path = tmp_path / "f.csv"
    _write_big(path, "a,b\n", lambda i: f"{i},{i % 3}\n", 1000, 100)
    assert profile(str(path)).num_rows == 100_000
    child = os.fork()
    if child == 0:
        code = 1
        try:
            code = 0 if profile(str(path)).num_rows == 100_000 else 1
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            pytest.fail("the forked child's profile did not finish")
        time.sleep(0.05)
    assert os.waitstatus_to_exitcode(status) == 0


def test_profile_docstring_and_signature():
    doc = brisvel_core.profile.__doc__
    assert doc.endswith(
        "Profile a CSV/Excel/JSON/Parquet file.\n\nExample::\n\n    import vorna as vn\n"
        "    p = vn.profile('data.csv')\n    print(p.num_rows)\n")
    assert doc.startswith(
        "profile(path: str, show_progress: bool = True, is_sampled: bool = False, "
        "sample_size: int = 1000000, correlate: bool = False, delimiter: int = 44, "
        "quote_char: int = 34, escape_char: int = 0, encoding: str = 'auto', "
        "detect_dates: bool = False) -> brisvel_core.DatasetProfile\n")
