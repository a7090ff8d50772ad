"""Delimited text in any encoding and dialect, handed to the native CSV road
as UTF-8 with the dialect it needs."""

import os
import shutil
import tempfile

from vorna.formats import encoding as enc
from vorna.formats import sniff

_BINARY_CHECK_BYTES = 512
_WIDE_CODECS = ("utf-16", "utf-32")


def engine_file_name(path):
    # The engine's own rule for DatasetProfile.file_name.
    cut = max(path.rfind("/"), path.rfind("\\"))
    return path[cut + 1:]


def _dialect_note(delimiter, quote, header, sniffed):
    def show(ch):
        return "TAB" if ch == "\t" else repr(ch)

    parts = [f"delimiter {show(delimiter)}", f"quote {show(quote)}",
             "header" if header else "no header (columns named col_0, col_1, ...)"]
    tail = f" (detected: {', '.join(sniffed)})" if sniffed else ""
    return "dialect: " + ", ".join(parts) + tail


def _cut_at_record_end(path, quote):
    """Truncates the text at ``path`` (a prefix of a longer one) after its
    last line feed outside quotes, so that it holds whole records only."""
    from vorna.formats.compressed_stream import record_cut

    quote = bytes([quote]) if quote is not None and 0 < quote < 256 else None
    with open(path, "rb") as f:
        data = f.read()  # at most the sampled records and one block
    cut = record_cut(data, quote)
    if 0 < cut < len(data):
        os.truncate(path, cut)


class CSVAdapter:
    """Reads a delimited text file in any encoding Python knows and any
    dialect, and profiles it through the native CSV road.

    ``encoding``: a codec name, or ``"auto"`` (byte-order marks, then UTF-8,
    then cp1252 or a detected code page). A file that is not UTF-8 is
    transcoded, block by block, into a private temporary file (removed
    afterwards). ``delimiter``/``quote_char``/``escape_char``: a character or
    its code; ``None`` for the first two sniffs them. ``header``: ``None``
    decides from the first records, ``True``/``False`` forces it.

    The profile's ``warnings`` say which encoding was used when it was not
    UTF-8, and which dialect when it is not the plain one (comma, double
    quote, header).
    """

    def __init__(self, path, encoding="auto", delimiter=None, quote_char=None, escape_char=0,
                 header=None, display=None):
        self.path = path
        self.display = display or path
        self.encoding = encoding
        self.delimiter = sniff.char_code(delimiter, "delimiter", None)
        self.quote_char = sniff.char_code(quote_char, "quote_char", None)
        self.escape_char = sniff.char_code(escape_char, "escape_char", 0)
        if header is not None and not isinstance(header, bool):
            raise TypeError(f"header must be True, False or None, got {type(header).__name__}")
        self.header = header

    def _check_binary(self, codec):
        with open(self.path, "rb") as f:
            head = f.read(_BINARY_CHECK_BYTES)
        wide = codec is not None and codec.startswith(_WIDE_CODECS)
        start = 3 if head.startswith(b"\xef\xbb\xbf") else 0
        if not wide and 0 in head[start:]:
            raise RuntimeError(
                "File appears to be binary (contains NULL bytes), not CSV: " + self.display)

    def profile(self, profile_csv, show_progress=True, is_sampled=False, sample_size=1000000,
                correlate=False, detect_dates=False):
        """``profile_csv(path, show_progress, options)`` runs the engine."""
        if not os.path.isfile(self.path):
            # Missing, or not a regular file (a socket, a device): the engine
            # names what it is.
            return profile_csv(self.path, show_progress, dict(
                is_sampled=is_sampled, sample_size=sample_size, correlate=correlate,
                delimiter=self.delimiter if self.delimiter is not None else 44,
                quote_char=self.quote_char if self.quote_char is not None else 34,
                escape_char=self.escape_char, detect_dates=detect_dates))
        try:
            codec, errors, reason = enc.resolve(self.path, self.encoding)
        except RuntimeError as exc:  # the engine's UTF-8 check names the file it read
            if self.path == self.display or self.path not in str(exc):
                raise
            raise RuntimeError(str(exc).replace(self.path, self.display)) from None
        self._check_binary(codec)
        notes = [reason] if reason else []
        workdir = None
        engine_path = self.path
        prefix = False
        try:
            if codec is not None:
                workdir = tempfile.mkdtemp(prefix="vorna-text-")
                engine_path = os.path.join(workdir, os.path.basename(self.path) or "data.csv")
                # A sample reads about sample_size rows: past the records
                # that hold them (and a block more), the rest of the file is
                # not transcoded.
                bounded = is_sampled and sample_size > 0 and self.escape_char == 0
                lines = sample_size + 1 if bounded else None
                try:
                    prefix = enc.transcode(self.path, engine_path, codec, errors, lines)
                except ValueError as exc:
                    raise ValueError(str(exc).replace(self.path, self.display)) from None
                if prefix:
                    notes.append(f"sampled from the first {os.path.getsize(engine_path)} "
                                 "bytes of the transcoded text")
            result = self._profile_utf8(engine_path, profile_csv, show_progress, is_sampled,
                                        sample_size, correlate, notes, prefix, detect_dates)
        finally:
            if workdir is not None:
                shutil.rmtree(workdir, ignore_errors=True)
        if notes:
            result._add_warnings(list(notes))
        # The engine read a copy when the file was transcoded or renamed.
        result.file_path = self.display
        result.file_name = engine_file_name(self.display)
        return result

    def dialect(self, path, notes):
        """(delimiter code, quote code, header) for the UTF-8 text at ``path``,
        sniffed from its first records where not given; the dialect note, when
        it is not the plain one, is appended to ``notes``."""
        text = sniff.read_head(path)
        escape = chr(self.escape_char) if 0 < self.escape_char < 256 else None
        sniffed = []
        quote = chr(self.quote_char) if self.quote_char is not None and \
            0 <= self.quote_char < 256 else None
        if self.delimiter is None:
            delimiter = sniff.sniff_delimiter(text, quote, escape)
            sniffed.append("delimiter")
        else:
            delimiter = chr(self.delimiter) if 0 <= self.delimiter < 256 else None
        if quote is None and self.quote_char is None:
            quote = sniff.sniff_quote(text, delimiter or ",")
            sniffed.append("quote")
        header = self.header
        if header is None:
            header = sniff.sniff_header(text, delimiter or ",", quote or '"', escape)
            sniffed.append("header")
        if (delimiter, quote, header) != (",", '"', True):
            notes.append(_dialect_note(delimiter, quote, header, sniffed))
        return (ord(delimiter) if delimiter is not None else self.delimiter,
                ord(quote) if quote is not None else self.quote_char, bool(header))

    def _profile_utf8(self, path, profile_csv, show_progress, is_sampled, sample_size,
                      correlate, notes, prefix=False, detect_dates=False):
        delimiter, quote, header = self.dialect(path, notes)
        if prefix:
            _cut_at_record_end(path, quote)
        options = dict(
            is_sampled=is_sampled, sample_size=sample_size, correlate=correlate,
            delimiter=delimiter, quote_char=quote, escape_char=self.escape_char,
            encoding="auto",
            detect_dates=detect_dates,
        )
        if not header:
            options["has_header"] = False
        try:
            return profile_csv(path, show_progress, options)
        except RuntimeError as exc:
            text = str(exc)
            if path == self.display or path not in text:
                raise
            raise RuntimeError(text.replace(path, self.display)) from None
