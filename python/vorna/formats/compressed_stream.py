"""Compressed CSV profiled while it is decompressed, with no copy on disk.

One thread decompresses (the libraries release the interpreter lock) into a
ring of reusable 64 MiB buffers and cuts each at its last record end (the
rest starts the next buffer). Up to ``MAX_WORKERS`` blocks are profiled at
once, each by the engine on one thread without the lock, into partial
profiles merged in block order; a buffer goes back to the ring once its
block is profiled. Memory holds the ring, whatever the file's size.

The first block holds at least the records the engine's type sample reads
(5000, the header aside; unless that would pass ``FIRST_BLOCK_LIMIT``
bytes), so the column kinds fixed from it for every block are the kinds a
profile of the plain file samples, and names, kinds and dialect come from
that block through the same code as for a plain file. Counts, extremes,
exact sets and moments then equal the plain file's; only the histogram's
value sample, merged block by block, may keep other values.

A file this road cannot read exactly as the plain one raises
``NotStreamable`` before any block is profiled, or when a later block is not
UTF-8: the caller then profiles a decompressed copy instead (non-UTF-8 or
UTF-16/32 text, a byte-order mark, an escape character, an empty file, a
column the type sample finds no value in).
"""

import os
import queue
import shutil
import tempfile
import threading

import brisvel_core as _core

from vorna.formats import encoding as enc
from vorna.formats._optional import optional
from vorna.formats.arrow_road import with_path
from vorna.formats.detect import strip_compression_suffix

BLOCK = 64 << 20
QUEUED = 1
# Blocks profiled at once; each holds a block in memory.
MAX_WORKERS = 2
# The first block is read before the others start: small, so that they
# start soon, but at least FIRST_BLOCK.
FIRST_BLOCK = 4 << 20
FIRST_BLOCK_LIMIT = 128 << 20
# The type sample reads 5000 records; a record is at least one line, and
# twice as many line feeds leave room for records that span two.
_FIRST_BLOCK_LINES = 2 * 5000 + 2
_BINARY_CHECK_BYTES = 512
_DONE = object()
_READ_PIECE = 1 << 20


class NotStreamable(Exception):
    """This file goes through a decompressed copy instead."""


def _open_raw_gzip(raw):
    isal = optional("isal.igzip")
    if isal is not None:
        return isal.IGzipFile(fileobj=raw, mode="rb")
    zlib_ng = optional("zlib_ng.gzip_ng")
    if zlib_ng is not None:
        return zlib_ng.GzipNGFile(fileobj=raw, mode="rb")
    import gzip

    return gzip.GzipFile(fileobj=raw, mode="rb")


def open_stream(path, kind):
    """(decompressed reader, raw file): the raw file's position tells the
    progress."""
    raw = open(path, "rb")
    try:
        if kind == "gzip":
            return _open_raw_gzip(raw), raw
        if kind == "bz2":
            import bz2

            return bz2.BZ2File(raw, "rb"), raw
        if kind == "xz":
            import lzma

            return lzma.LZMAFile(raw, "rb"), raw
        from vorna.formats._optional import require

        zstandard = require("zstandard", "reading .zst files")
        return zstandard.ZstdDecompressor().stream_reader(raw, read_size=1 << 20), raw
    except BaseException:
        raw.close()
        raise


def record_cut(data, quote, end=None):
    """The offset just past the last line feed of ``data[:end]`` outside
    quotes (0 when there is none), for text that starts outside quotes.
    Without an escape byte a position is inside quotes exactly when an odd
    number of quote bytes stands before it: a doubled quote inside a field
    counts twice."""
    end = len(data) if end is None else end
    feed = data.rfind(b"\n", 0, end)
    if feed < 0 or quote is None:
        return feed + 1
    count = data.count(quote, 0, feed)
    while count % 2:
        before = data.rfind(b"\n", 0, feed)
        if before < 0:
            return 0
        count -= data.count(quote, before, feed)
        feed = before
    return feed + 1


def _fill(reader, view, kind, display):
    """Reads into ``view`` until it is full or the text ends; the count."""
    done = 0
    while done < len(view):
        try:
            # In pieces: a large read makes the libraries allocate (and
            # fault in) a buffer of its size each time.
            n = reader.readinto(view[done:done + _READ_PIECE])
        except MemoryError:
            raise
        except Exception as exc:  # each library has its own error class
            raise with_path(RuntimeError(f"cannot decompress ({kind}): {exc}"),
                            display) from exc
        if not n:
            break
        done += n
    return done


def read_piece(reader, kind, display):
    try:
        return reader.read(_READ_PIECE)
    except MemoryError:
        raise
    except Exception as exc:  # each library has its own error class
        raise with_path(RuntimeError(f"cannot decompress ({kind}): {exc}"), display) from exc


def read_first(reader, kind, display):
    """The first decompressed bytes (enough lines for the type sample), and
    whether they are the whole text."""
    parts, size, lines = [], 0, 0
    while size < FIRST_BLOCK_LIMIT:
        piece = read_piece(reader, kind, display)
        if not piece:
            return b"".join(parts), True
        parts.append(piece)
        size += len(piece)
        lines += piece.count(b"\n")
        if size >= FIRST_BLOCK and lines >= _FIRST_BLOCK_LINES:
            break
    return b"".join(parts), False


class _Blocks(threading.Thread):
    """Decompresses the rest of the stream into a ring of ``buffers``
    reusable buffers and queues each as (buffer, length) cut at its last
    record end, checked for UTF-8; the rest of a buffer starts the next one.
    An error is queued in place of a block. ``release(buffer)`` hands a
    buffer back once the engine is done with it."""

    def __init__(self, reader, carry, quote, kind, display, buffers):
        super().__init__(daemon=True, name="vorna-decompress")
        self.reader, self.carry, self.quote = reader, carry, quote
        self.kind, self.display = kind, display
        self.out = queue.Queue(QUEUED)
        self.free = queue.Queue()
        for _ in range(buffers):
            self.free.put(None)  # allocated on first use
        self.stop = threading.Event()

    def _wait(self, q, item=None, put=False):
        while not self.stop.is_set():
            try:
                if put:
                    q.put(item, timeout=0.1)
                    return True
                return q.get(timeout=0.1)
            except (queue.Full, queue.Empty):
                continue
        return False if put else None

    def _put_block(self, buf, length):
        with memoryview(buf) as whole, whole[:length] as block:
            if _core._utf8_prefix_buffer(block) >= 0:
                raise NotStreamable("not UTF-8")
        return self._wait(self.out, (buf, length), put=True)

    def release(self, buf):
        self.free.put(buf)

    def run(self):
        try:
            carry = self.carry
            self.carry = None
            while not self.stop.is_set():
                buf = self._wait(self.free)
                if self.stop.is_set():
                    return
                start = len(carry)
                if buf is None or len(buf) < start + BLOCK:
                    buf = bytearray(start + BLOCK)  # a record longer than a block
                buf[:start] = carry
                view = memoryview(buf)
                n = _fill(self.reader, view[start:start + BLOCK], self.kind, self.display)
                view.release()
                end = start + n
                cut = end if n == 0 else record_cut(buf, self.quote, end)
                if cut == 0 and n:
                    carry = bytes(buf[:end])  # no record end yet: read on
                    self.free.put(buf)
                    continue
                carry = bytes(buf[cut:end])
                if cut and not self._put_block(buf, cut):
                    return
                if n == 0:
                    break
            self._wait(self.out, _DONE, put=True)
        except BaseException as exc:  # handed to the profiling thread
            self._wait(self.out, exc, put=True)

    def __iter__(self):
        while True:
            item = self.out.get()
            if item is _DONE:
                return
            if isinstance(item, BaseException):
                raise item
            yield item

    def close(self):
        self.stop.set()
        self.join()


def _ticker(bar, raw, total):
    """Feeds the bar the compressed bytes read so far; all of them are read
    while the last blocks are still being profiled, so the bar stops short
    of the end until it is closed."""
    def tick():
        if bar is not None:
            bar(min(raw.tell(), total - 1), total)
    return tick


def _workers():
    return max(1, min(os.cpu_count() or 1, MAX_WORKERS))


def _profile_all(block, blocks, names, kinds, header, options, tick):
    """Every block, ``_workers()`` at a time, each on one thread: a block's
    own chunks would each need their merge, which costs more than the block
    adds to a chunk. Partials are merged in block order."""
    from collections import deque
    from concurrent.futures import ThreadPoolExecutor

    def one(data, has_header):
        with data:
            return _core._partial_csv_block(data, names, kinds, has_header, threads=1,
                                            **options)

    workers = _workers()
    merged = None
    with ThreadPoolExecutor(workers, thread_name_prefix="vorna-block") as pool:
        pending = deque([(pool.submit(one, block, header), None)])
        del block

        def merge_oldest():
            nonlocal merged
            future, buf = pending.popleft()
            part = future.result()
            if buf is not None:
                blocks.release(buf)
            merged = part if merged is None else merged.merge(part)

        try:
            if blocks is not None:
                blocks.start()
                for buf, length in blocks:
                    tick()
                    pending.append((pool.submit(one, memoryview(buf)[:length], False), buf))
                    while len(pending) > workers:
                        merge_oldest()
            while pending:
                merge_oldest()
        finally:
            for future, _ in pending:
                future.cancel()
    return merged


def _profile_sample(block, blocks, names, kinds, header, options, sample_size):
    """Blocks in order until ``sample_size`` rows are read; the engine shares
    a block's part of the sample among its chunks."""
    left = sample_size

    def one(data, has_header):
        with data:
            return _core._partial_csv_block(data, names, kinds, has_header, is_sampled=True,
                                            sample_size=max(left, 1), **options)

    merged = one(block, header)
    left -= merged.num_rows
    if blocks is not None and left > 0:
        blocks.start()
        for buf, length in blocks:
            part = one(memoryview(buf)[:length], False)
            blocks.release(buf)
            merged.merge(part)
            left -= part.num_rows
            if left <= 0:
                break
    return merged


def _kinds_and_names(first, workdir, base, delimiter, quote, escape, header, detect_dates):
    """Names and sampled kinds of the first block, by the plain file's road:
    the block is written out and read as a file (with a generated header
    line first when it has none, so the sample reads its first record)."""
    path = os.path.join(workdir, base)
    with open(path, "wb") as f:
        f.write(first)
    names = _core.csv_column_names(path, delimiter=delimiter, quote_char=quote,
                                   escape_char=escape)
    if not header:
        names = [f"col_{i}" for i in range(len(names))]
        with open(path, "wb") as f:
            f.write(",".join(names).encode() if delimiter == 44 else
                    chr(delimiter).join(names).encode())
            f.write(b"\n")
            f.write(first)
    plan = _core.plan_ranges(path, 1, delimiter=delimiter, quote_char=quote, escape_char=escape,
                             detect_dates=detect_dates)
    os.unlink(path)
    return names, list(plan["kinds"])


def _dialect_of_head(adapter, head, workdir, base, notes):
    path = os.path.join(workdir, base)
    with open(path, "wb") as f:
        f.write(head)
    try:
        return adapter.dialect(path, notes)
    finally:
        os.unlink(path)


def profile_compressed_csv(path, kind, reader, raw, first, at_end, adapter, show_progress,
                           is_sampled, sample_size, correlate, display, detect_dates=True):
    """The profile of the CSV text ``reader`` yields after ``first`` (its
    first bytes; ``at_end`` when they are all of it). Raises NotStreamable
    before anything is profiled when the text needs the plain road."""
    from vorna.formats.csv_adapter import engine_file_name
    from vorna.progress import progress_bar

    if adapter.escape_char != 0:
        raise NotStreamable("escape character")
    declared = adapter.encoding
    if not (declared is None or (isinstance(declared, str) and declared.lower() == "auto")):
        if not enc.is_utf8(enc.canonical(declared)):
            raise NotStreamable("declared encoding")
    head = first[:4096]
    if not first or enc.bom_encoding(head) is not None or enc._utf16_without_mark(head):
        raise NotStreamable("byte-order mark, UTF-16 or empty")
    if 0 in first[:_BINARY_CHECK_BYTES]:
        raise NotStreamable("binary")  # the plain road names the refusal

    base = strip_compression_suffix(os.path.basename(path)) or "data.csv"
    workdir = tempfile.mkdtemp(prefix="vorna-head-")
    try:
        notes = []
        delimiter, quote, header = _dialect_of_head(adapter, first[:1 << 20], workdir, base,
                                                    notes)
        quote_byte = bytes([quote]) if quote is not None and 0 < quote < 256 else None
        cut = len(first) if at_end else record_cut(first, quote_byte)
        if cut == 0:
            raise NotStreamable("no whole record in the first block")
        block = memoryview(first)[:cut]
        if _core._utf8_prefix_buffer(block) >= 0:
            raise NotStreamable("not UTF-8")
        names, kinds = _kinds_and_names(block, workdir, base, delimiter, quote, 0, header,
                                        detect_dates)
        if "unknown" in kinds and not at_end:
            # A column the sample could not type takes the kind of its first
            # value in the file, and the parts of the file read under another
            # kind are read again: a stream cannot go back.
            raise NotStreamable("a column without a value in the type sample")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    options = dict(correlate=correlate, delimiter=delimiter, quote_char=quote, name=display,
                   detect_dates=detect_dates)
    total = os.fstat(raw.fileno()).st_size
    bar = progress_bar(show_progress, os.path.basename(display))
    blocks = None if at_end else _Blocks(reader, first[cut:], quote_byte, kind, display,
                                                 _workers() + 2)
    del first
    try:
        if is_sampled:
            merged = _profile_sample(block, blocks, names, kinds, header, options, sample_size)
        else:
            merged = _profile_all(block, blocks, names, kinds, header, options,
                                  _ticker(bar, raw, total))
    except BaseException:
        if bar is not None:
            bar.close(finished=False)
        raise
    finally:
        if blocks is not None and blocks.is_alive():
            blocks.close()
    if bar is not None:
        bar.close()
    result = merged.finalize()
    if notes:
        result._add_warnings(notes)
    result.file_path = display
    result.file_name = engine_file_name(display)
    return result
