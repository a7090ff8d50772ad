"""Compressed files (.gz .bz2 .xz .zst) that the stream road
(compressed_stream: UTF-8 CSV profiled while it decompresses) does not
take: Parquet, JSON or workbooks inside, text in another encoding. They are
decompressed block by block into a private temporary file that the reader
then opens; memory holds one block whatever the file's size, the disk one
decompressed copy, removed on every way out.

gzip goes through python-isal (igzip) when it is installed, else zlib-ng,
else the standard library; .zst needs zstandard; bz2 and xz use the
standard library."""

import contextlib
import os
import shutil
import tempfile

from vorna.formats._optional import optional, require
from vorna.formats.arrow_road import with_path
from vorna.formats.detect import strip_compression_suffix

BLOCK = 1 << 20


def _open_gzip(path):
    threaded = optional("isal.igzip_threaded")
    if threaded is not None:
        # Decompresses on its own thread, without the interpreter lock,
        # while this one writes the copy.
        return threaded.open(path, "rb", threads=1, block_size=BLOCK)
    isal = optional("isal.igzip")
    if isal is not None:
        return isal.open(path, "rb")
    zlib_ng = optional("zlib_ng.gzip_ng")
    if zlib_ng is not None:
        return zlib_ng.open(path, "rb")
    import gzip

    return gzip.open(path, "rb")


def open_decompressed(path, kind):
    """A binary file object that reads the decompressed bytes of ``path``."""
    if kind == "gzip":
        return _open_gzip(path)
    if kind == "bz2":
        import bz2

        return bz2.open(path, "rb")
    if kind == "xz":
        import lzma

        return lzma.open(path, "rb")
    zstandard = require("zstandard", "reading .zst files")
    raw = open(path, "rb")
    try:
        return zstandard.ZstdDecompressor().stream_reader(raw, read_size=BLOCK, closefd=True)
    except BaseException:
        raw.close()
        raise


@contextlib.contextmanager
def decompressed_copy(path, kind):
    """The path of a temporary file holding the decompressed bytes; the name
    keeps the source's base name without the compression suffix, so the
    format inside is still known by its extension."""
    base = strip_compression_suffix(os.path.basename(path)) or "data"
    workdir = tempfile.mkdtemp(prefix="vorna-decompress-")
    copy = os.path.join(workdir, base)
    try:
        try:
            with open_decompressed(path, kind) as src, open(copy, "xb") as out:
                buf = bytearray(BLOCK)
                view = memoryview(buf)
                readinto = getattr(src, "readinto", None)
                while True:
                    if readinto is not None:
                        n = readinto(buf)
                        if not n:
                            break
                        out.write(view[:n])
                    else:
                        block = src.read(BLOCK)
                        if not block:
                            break
                        out.write(block)
        except ImportError:
            raise
        except Exception as exc:  # each library has its own error class
            raise with_path(RuntimeError(f"cannot decompress ({kind}): {exc}"), path) from exc
        yield copy
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
