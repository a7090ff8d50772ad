"""Inputs that are not regular files: the engine names them, and the vorna
package reads pipes, FIFOs, standard input, /proc files and binary file
objects as streams."""

import io
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import brisvel_core
import vorna

# More than one copy block (1 MiB) and several engine chunks, with every
# column kind, nulls and a malformed record.
ROWS = "".join(
    f"{i},{(i * 37) % 1000 / 8},{'' if i % 11 == 0 else ('x' * (i % 7))},"
    f"{'true' if i % 3 else 'false'}\n" for i in range(90000))
DATA = ("id,price,label,flag\n" + ROWS + "1,2\n").encode()


def comparable(result):
    """The report without what names the source or measures time."""
    report = json.loads(result.to_json())
    for key in ("file_name", "file_path", "scan_time_ms"):
        report.pop(key)
    return report


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    path = tmp_path_factory.mktemp("ref") / "data.csv"
    path.write_bytes(DATA)
    return comparable(vorna.profile(str(path)))


@pytest.fixture
def scratch_tmp(tmp_path, monkeypatch):
    """Stream copies go to a private temp dir that must be empty afterwards."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(tmp))
    yield tmp
    assert os.listdir(tmp) == [], "a stream copy was left behind"


def feed_fifo(path, data, delay=0.0, piece=65536):
    """A writer thread: waits `delay`, opens the FIFO (blocking until a reader
    comes), writes `data` in pieces and closes."""

    def write():
        time.sleep(delay)
        try:
            with open(path, "wb") as w:
                for i in range(0, len(data), piece):
                    w.write(data[i:i + piece])
        except BrokenPipeError:
            pass

    t = threading.Thread(target=write, daemon=True)
    t.start()
    return t


def unless_blocked(call, fifo, seconds=10):
    """Runs `call` on a thread; if it is still running after `seconds` it is
    taken to be blocked opening `fifo`: writers come and go until it returns,
    and the test fails."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as exc:  # handed to the test
            outcome["error"] = exc

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(seconds)
    if t.is_alive():
        while t.is_alive():
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
            t.join(0.1)
        pytest.fail(f"blocked on {fifo}")
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


# --- the engine ------------------------------------------------------------

def test_engine_names_what_is_not_a_regular_file(tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    lonely, fed = str(tmp_path / "lonely.csv"), str(tmp_path / "fed.csv")
    os.mkfifo(lonely)
    os.mkfifo(fed)
    # Held open for reading and writing, the FIFO has a writer and bytes.
    holder = os.open(fed, os.O_RDWR | os.O_NONBLOCK)
    os.write(holder, b"a,b\n1,2\n")
    sock_path = str(tmp_path / "sock")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(sock_path)
    os.symlink(folder, tmp_path / "link")
    cases = [
        (str(folder), "a directory"),
        (str(tmp_path / "link"), "a directory"),
        (lonely, "a pipe"),
        (fed, "a pipe"),
        (sock_path, "a socket"),
        ("/dev/null", "a character device"),
        ("/proc/self/status", "size unknown, e.g. a /proc file"),
    ]
    try:
        for path, kind in cases:
            with pytest.raises(RuntimeError) as err:
                unless_blocked(lambda: brisvel_core.profile(path), lonely)
            assert str(err.value) == f"[vorna] Not a regular file ({kind}): {path}"
            if kind == "a socket":  # no stream: vorna says the same
                with pytest.raises(RuntimeError) as err:
                    vorna.profile(path)
                assert str(err.value) == f"[vorna] Not a regular file ({kind}): {path}"
            if kind == "a directory":  # vorna reads a directory's *.csv files as one table
                with pytest.raises(ValueError, match="No CSV files in directory"):
                    vorna.profile(path)
    finally:
        os.close(holder)
        sock.close()


# --- streams through vorna.profile ----------------------------------------

def _fifo(tmp_path, delay=0.0):
    path = str(tmp_path / "data.csv")
    os.mkfifo(path)
    feed_fifo(path, DATA, delay)
    return path, path, "data.csv"


def _pipe_object(tmp_path):
    r, w = os.pipe()

    def write():
        with open(w, "wb") as out:
            out.write(DATA)

    threading.Thread(target=write, daemon=True).start()
    reader = open(r, "rb")  # an io.BufferedReader named by its descriptor
    return reader, f"<fd {r}>", f"<fd {r}>"


@pytest.mark.parametrize(
    "make",
    [
        _fifo,
        lambda tmp_path: _fifo(tmp_path, delay=0.5),  # the reader waits for the writer
        _pipe_object,
        lambda tmp_path: (io.BytesIO(DATA), "<stream>", "<stream>"),
    ],
    ids=["fifo", "fifo-late-writer", "pipe-file-object", "bytes-io"],
)
def test_streams_profile_like_the_file(scratch_tmp, tmp_path, reference, make):
    source, path, name = make(tmp_path)
    result = vorna.profile(source, stream_timeout=20)
    assert (result.file_path, result.file_name) == (path, name)
    assert comparable(result) == reference
    if hasattr(source, "close"):
        source.close()


def test_proc_files_are_read_as_streams(scratch_tmp):
    result = vorna.profile("/proc/self/status", delimiter=ord(":"))
    assert (result.file_path, result.file_name) == ("/proc/self/status", "status")
    assert result.columns[0].name == "Name"
    assert result.num_rows > 5


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda p: (feed_fifo(p, b""), p)[1], "{fifo}"),  # the writer closes at once
        (lambda p: "/dev/null", "/dev/null"),
        (lambda p: io.BytesIO(b""), "<stream>"),
    ],
    ids=["fifo-closed-writer", "dev-null", "empty-bytes-io"],
)
def test_empty_streams_fail_as_an_empty_file_does(scratch_tmp, tmp_path, make, name):
    fifo = str(tmp_path / "empty.csv")
    os.mkfifo(fifo)
    with pytest.raises(RuntimeError) as err:
        vorna.profile(make(fifo), stream_timeout=20)
    name = name.format(fifo=fifo)
    assert str(err.value) == f"[vorna] Failed to read header from: {name} at line 1"


def test_waits_longer_than_the_timeout_raise(scratch_tmp, tmp_path):
    lonely = str(tmp_path / "lonely.csv")
    os.mkfifo(lonely)
    stalled = str(tmp_path / "stalled.csv")
    os.mkfifo(stalled)
    # A writer that sends a header and then nothing, without closing.
    holder = os.open(stalled, os.O_RDWR | os.O_NONBLOCK)
    os.write(holder, b"a,b\n")
    try:
        for path, text in [(lonely, "Nothing arrived from"),
                           (stalled, "No more data arrived from")]:
            start = time.monotonic()
            with pytest.raises(TimeoutError) as err:
                unless_blocked(lambda: vorna.profile(path, stream_timeout=0.3), lonely)
            assert time.monotonic() - start < 5
            assert str(err.value).startswith(f"[vorna] {text} {path} within 0.3 s")
        assert "after 4 bytes" in str(err.value)
    finally:
        os.close(holder)


class EndlessZeros(io.RawIOBase):
    """/dev/zero that gives up (loudly) after 8 MiB."""

    def __init__(self):
        self.given = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.given > 8 << 20:
            raise AssertionError("read on past the binary check")
        buffer[:] = bytes(len(buffer))
        self.given += len(buffer)
        return len(buffer)


def test_binary_streams_are_refused_before_they_are_copied(scratch_tmp):
    with pytest.raises(RuntimeError) as err:
        vorna.profile(EndlessZeros())
    assert str(err.value) == "File appears to be binary (contains NULL bytes), not CSV: <stream>"


@pytest.mark.parametrize(
    "source, options, error, text",
    [
        (io.BytesIO(DATA), {"stream_timeout": 0}, ValueError, "stream_timeout must be a positive"),
        (io.BytesIO(DATA), {"stream_timeout": -1}, ValueError, "stream_timeout must be a positive"),
        (io.BytesIO(DATA), {"stream_timeout": float("nan")}, ValueError,
         "stream_timeout must be a positive"),
        (io.BytesIO(DATA), {"stream_timeout": "5"}, TypeError, "stream_timeout must be a number"),
        (io.BytesIO(DATA), {"stream_timeout": True}, TypeError, "stream_timeout must be a number"),
        (io.StringIO("a\n1\n"), {}, TypeError, "pass a binary file object"),
    ],
    ids=["zero", "negative", "nan", "str", "bool", "text-file-object"],
)
def test_bad_stream_arguments(scratch_tmp, source, options, error, text):
    with pytest.raises(error, match=text):
        vorna.profile(source, **options)


def test_ctrl_c_ends_the_wait_for_a_writer_and_removes_the_copy(tmp_path):
    fifo = str(tmp_path / "fifo.csv")
    os.mkfifo(fifo)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    child = subprocess.Popen(
        [sys.executable, "-c",
         f"import vorna; vorna.profile({fifo!r}, stream_timeout=None)"],
        env={**os.environ, "TMPDIR": str(tmp)}, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while not os.listdir(tmp) and time.monotonic() < deadline:
            time.sleep(0.05)  # until the copy's directory exists: it is waiting
        assert os.listdir(tmp), "the child never started waiting"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode != 0
    assert "KeyboardInterrupt" in err
    assert os.listdir(tmp) == []


# --- the command line ------------------------------------------------------

def run_cli(args, data, tmp):
    return subprocess.run([sys.executable, "-m", "vorna", *args], input=data,
                          capture_output=True, timeout=120,
                          env={**os.environ, "TMPDIR": str(tmp)})


@pytest.mark.parametrize("arg, name", [("-", "<stdin>"), ("/dev/stdin", "stdin")])
def test_cli_reads_standard_input(tmp_path, reference, arg, name):
    done = run_cli([arg, "--format", "engine-json"], DATA, tmp_path)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert (report["file_name"], report["file_path"]) == (name, "<stdin>" if arg == "-" else arg)
    for key in ("file_name", "file_path", "scan_time_ms"):
        report.pop(key)
    assert report == reference
    assert os.listdir(tmp_path) == []


def test_cli_empty_standard_input(tmp_path):
    done = run_cli(["-"], b"", tmp_path)
    assert done.returncode == 1
    assert done.stdout == b""
    assert done.stderr.decode() == "[vorna] Failed to read header from: <stdin> at line 1\n"


def test_cli_stream_timeout(tmp_path):
    fifo = str(tmp_path / "fifo.csv")
    os.mkfifo(fifo)
    done = run_cli([fifo, "--stream-timeout", "0.3"], b"", tmp_path)
    assert done.returncode == 1
    assert done.stderr.decode().startswith(
        f"[vorna] Nothing arrived from {fifo} within 0.3 s")
    assert "Traceback" not in done.stderr.decode()
