"""Sources that can only be read once, front to back: pipes and FIFOs,
standard input (``"-"``), character devices such as ``/dev/stdin``, files
whose size reads 0 although they hold text (``/proc`` files), and binary
file objects (``sys.stdin.buffer``, an ``io.BufferedReader``).

The engine maps its input, which none of these allows. So the bytes are
copied in blocks of ``BLOCK`` bytes into a file of the same base name inside
a private temporary directory, the engine profiles that file, and the
profile is reported under the source's own name. Memory stays bounded (one
block); the disk holds one copy, which is removed on every way out, an error
or Ctrl-C included.

A FIFO is opened without blocking (an open waits for a writer otherwise) and
every wait for data is a poll in short slices, so Ctrl-C is honoured at
once, and a wait longer than ``stream_timeout`` seconds raises
``TimeoutError`` naming the source.
"""

import io
import numbers
import os
import select
import shutil
import stat
import tempfile
import time

__all__ = ["DEFAULT_STREAM_TIMEOUT", "STDIN_NAME", "is_stream", "profile_stream"]

BLOCK = 1 << 20
DEFAULT_STREAM_TIMEOUT = 30.0
STDIN_NAME = "<stdin>"
_POLL_SLICE_MS = 100
# The engine's binary-file rule, applied while copying so that an endless
# binary device (/dev/zero) is refused at once instead of filling the disk.
_BINARY_CHECK_BYTES = 512


def _holds_bytes(path):
    # /proc files report size 0 and make their text when read.
    try:
        with open(path, "rb", buffering=0) as f:
            return f.read(1) != b""
    except OSError:
        return False  # the engine reports what is wrong with the path


def is_stream(source):
    """True when ``source`` must be read as a stream rather than mapped."""
    if isinstance(source, str) and source == "-":
        return True
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        try:
            st = os.stat(path)  # follows links; never blocks, unlike open
        except (OSError, ValueError):
            return False
        if stat.S_ISFIFO(st.st_mode) or stat.S_ISCHR(st.st_mode):
            return True
        return stat.S_ISREG(st.st_mode) and st.st_size == 0 and _holds_bytes(path)
    # Directories, sockets and block devices go to the engine, which names
    # them in its refusal.
    return (hasattr(source, "read") and not isinstance(source, bytes)
            and not hasattr(source, "__arrow_c_stream__"))


def _check_timeout(stream_timeout):
    if stream_timeout is None:
        return None
    if isinstance(stream_timeout, bool) or not isinstance(stream_timeout, numbers.Real):
        raise TypeError(
            f"stream_timeout must be a number of seconds or None, got {stream_timeout!r}")
    if not stream_timeout > 0:  # also refuses NaN
        raise ValueError(
            f"stream_timeout must be a positive number of seconds or None, got {stream_timeout!r}")
    return float(stream_timeout)


class _HeadCheck:
    """Collects the first bytes and applies the engine's binary-file rule."""

    def __init__(self, name):
        self.name = name
        self.head = bytearray()
        self.done = False

    def feed(self, block):
        if self.done:
            return
        self.head += block[: _BINARY_CHECK_BYTES - len(self.head)]
        if len(self.head) >= _BINARY_CHECK_BYTES:
            self.finish()

    def finish(self):
        if self.done:
            return
        self.done = True
        head = bytes(self.head)
        if head[:2] in (b"\xff\xfe", b"\xfe\xff"):
            return  # UTF-16 text holds zero bytes; the engine decodes its header
        from vorna.formats.detect import has_known_magic

        if has_known_magic(head):
            return  # compressed, Parquet or a workbook: its reader checks it
        start = 3 if head.startswith(b"\xef\xbb\xbf") else 0
        if 0 in head[start:]:
            raise RuntimeError(
                "File appears to be binary (contains NULL bytes), not CSV: " + self.name)


def _timeout_error(name, timeout, copied):
    if copied == 0:
        return TimeoutError(
            f"[vorna] Nothing arrived from {name} within {timeout:g} s (no writer, or a "
            "silent one); pass stream_timeout=None to wait without limit")
    return TimeoutError(
        f"[vorna] No more data arrived from {name} within {timeout:g} s after {copied} "
        "bytes; pass stream_timeout=None to wait without limit")


def _copy_descriptor(fd, out, name, timeout):
    """Copies ``fd`` to its end, waiting in short polls between blocks."""
    poller = select.poll()
    poller.register(fd, select.POLLIN | select.POLLPRI)
    check = _HeadCheck(name)
    copied = 0
    while True:
        deadline = None if timeout is None else time.monotonic() + timeout
        # A writer's end (POLLHUP) and errors are reported whatever is asked.
        while not poller.poll(_POLL_SLICE_MS):
            if deadline is not None and time.monotonic() >= deadline:
                raise _timeout_error(name, timeout, copied)
        try:
            block = os.read(fd, BLOCK)
        except BlockingIOError:
            continue
        if not block:
            check.finish()
            return
        check.feed(block)
        out.write(block)
        copied += len(block)


def _copy_file_object(source, out, name):
    """Copies a binary file object to its end. Its own buffer may hold data
    that a poll of its descriptor cannot see, so it is read as it is, and
    ``stream_timeout`` does not apply."""
    read = getattr(source, "read1", None) or source.read
    check = _HeadCheck(name)
    while True:
        block = read(BLOCK)
        if block is None:  # a non-blocking raw stream with nothing yet
            time.sleep(_POLL_SLICE_MS / 1000)
            continue
        if not isinstance(block, (bytes, bytearray, memoryview)):
            raise TypeError(
                f"profile() reads bytes: {name} gave {type(block).__name__}; pass a binary "
                "file object (for standard input, sys.stdin.buffer or '-')")
        if not block:
            check.finish()
            return
        check.feed(block)
        out.write(block)


def _open_path(path):
    # Without O_NONBLOCK the open of a FIFO waits for a writer, and nothing
    # (not even Ctrl-C) ends that wait. Opening through /dev/stdin makes a
    # new open file, so the flag does not reach the caller's descriptor.
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))


def _source_name(source):
    if isinstance(source, str) and source == "-":
        return STDIN_NAME
    if isinstance(source, (str, os.PathLike)):
        return os.fspath(source)
    name = getattr(source, "name", None)
    if isinstance(name, str):
        return name  # sys.stdin.buffer is named "<stdin>"
    if isinstance(name, int):
        return STDIN_NAME if name == 0 else f"<fd {name}>"
    return "<stream>"


def _engine_file_name(path):
    # The engine's own rule for DatasetProfile.file_name.
    cut = max(path.rfind("/"), path.rfind("\\"))
    return path[cut + 1:]


def profile_stream(source, profile_file, stream_timeout=DEFAULT_STREAM_TIMEOUT):
    """Copies the stream ``source`` to a temporary file, profiles it with
    ``profile_file(path)`` and returns the profile under the source's name.

    ``stream_timeout``: the longest wait, in seconds, for the next bytes (a
    FIFO's first writer included); ``None`` waits without limit.
    """
    if isinstance(source, io.TextIOBase):
        raise TypeError(
            "profile() reads bytes: pass a binary file object, e.g. sys.stdin.buffer "
            "instead of sys.stdin")
    timeout = _check_timeout(stream_timeout)
    name = _source_name(source)
    # Same base name as the source, so that the engine's messages and the
    # profile name it; the private directory keeps names from clashing.
    base = os.path.basename(name)
    if base in ("", ".", ".."):
        base = "stream"
    workdir = tempfile.mkdtemp(prefix="vorna-stream-")
    copy_path = os.path.join(workdir, base)
    try:
        with open(copy_path, "xb") as out:
            if isinstance(source, str) and source == "-":
                # Standard input is read where it stands: its flags are not
                # ours to change, and a poll before each read keeps the read
                # from blocking.
                _copy_descriptor(0, out, name, timeout)
            elif isinstance(source, (str, os.PathLike)):
                fd = _open_path(name)
                try:
                    _copy_descriptor(fd, out, name, timeout)
                finally:
                    os.close(fd)
            else:
                _copy_file_object(source, out, name)
        try:
            result = profile_file(copy_path)
        except RuntimeError as exc:
            text = str(exc)
            if copy_path not in text:
                raise
            raise RuntimeError(text.replace(copy_path, name)) from None
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    for one in result.values() if isinstance(result, dict) else (result,):  # {sheet: profile}
        one.file_path = name
        one.file_name = _engine_file_name(name)
    return result
