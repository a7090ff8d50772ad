"""Which encoding a text file is in, and its transcoding to UTF-8.

``"auto"``: a byte-order mark decides (UTF-8, UTF-16, UTF-32); else the
whole file is checked for UTF-8 in one pass (the engine's vector check);
a file that is not UTF-8 is read as cp1252 (Windows Western, a superset of
Latin-1 in practice) unless its non-ASCII bytes look like another script:
general detectors take cp1257 or cp1250 for Western text (garbling "señor"),
so one is asked only when most high bytes stand in runs, as the letters of
Cyrillic, Greek or East Asian words do and Western accents never do."""

import codecs
import re

import brisvel_core

from vorna.formats._optional import optional

BLOCK = 4 << 20
# Evidence gathered for the choice of an 8-bit code page.
_SAMPLE_BYTES = 1 << 20
_BOMS = [  # longest first: a UTF-32 LE mark begins with the UTF-16 LE one
    (codecs.BOM_UTF32_LE, "utf-32"), (codecs.BOM_UTF32_BE, "utf-32"),
    (codecs.BOM_UTF8, "utf-8-sig"),
    (codecs.BOM_UTF16_LE, "utf-16"), (codecs.BOM_UTF16_BE, "utf-16"),
]
_HIGH_RUN = re.compile(rb"[\x80-\xff]+")
_C1_HANDLER = "vorna-cp1252-c1"
# The code pages files are written in; left to itself a detector also
# offers Mac and DOS pages that fit a short sample as well.
_DETECTABLE = [
    "cp1250", "cp1251", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257", "cp1258",
    "iso8859_2", "iso8859_5", "iso8859_7", "iso8859_8", "iso8859_9", "koi8_r", "koi8_u",
    "cp874", "shift_jis", "cp932", "euc_jp", "gb18030", "big5", "euc_kr", "cp949",
]


def _undefined_as_c1(exc):
    # The five bytes cp1252 leaves undefined become the C1 controls of the
    # same value, as browsers read windows-1252: nothing is lost or refused.
    if isinstance(exc, UnicodeDecodeError):
        return "".join(chr(b) for b in exc.object[exc.start:exc.end]), exc.end
    raise exc


codecs.register_error(_C1_HANDLER, _undefined_as_c1)


def canonical(name):
    """Python's name of a codec, or ValueError naming the unknown one."""
    try:
        return codecs.lookup(name).name
    except LookupError:
        raise ValueError(f"unknown encoding {name!r}") from None


def is_utf8(name):
    return name in ("utf-8", "ascii")


def bom_encoding(head):
    for mark, name in _BOMS:
        if head.startswith(mark):
            return name
    return None


def _utf16_without_mark(head):
    """'utf-16-le'/'utf-16-be' when the head is ASCII text in UTF-16 without
    a mark (every other byte zero), else None."""
    even, odd = head[0:512:2], head[1:512:2]
    if len(odd) < 8:
        return None
    if even.count(0) == 0 and odd.count(0) >= 0.9 * len(odd):
        return "utf-16-le"
    if odd.count(0) == 0 and even.count(0) >= 0.9 * len(even):
        return "utf-16-be"
    return None


def first_invalid_utf8(path):
    """The byte offset of the first byte that is not UTF-8 (the start of the
    sequence that is wrong or cut off by the end, as Python's decoder
    reports it), or None when the whole file is UTF-8.

    The engine maps the file and checks it with its vector kernel, without
    the interpreter lock: ASCII at memory speed, other text at several GB/s."""
    bad = brisvel_core._utf8_prefix(path)
    return None if bad < 0 else bad


def _high_byte_sample(path, start):
    """Up to _SAMPLE_BYTES of the file around its non-ASCII bytes, from
    ``start`` (where UTF-8 failed) on."""
    with open(path, "rb") as f:
        f.seek(max(0, start - 4096))
        return f.read(_SAMPLE_BYTES)


def _looks_western(sample):
    runs = _HIGH_RUN.findall(sample)
    high = sum(len(r) for r in runs)
    if high == 0:
        return True
    in_long_runs = sum(len(r) for r in runs if len(r) >= 3)
    # Western accents stand alone or in pairs ("ção"); words of another
    # script are runs of high bytes.
    return in_long_runs < 0.5 * high


def _detector_guess(sample):
    cn = optional("charset_normalizer")
    if cn is None:
        return None
    best = cn.from_bytes(sample, cp_isolation=_DETECTABLE).best()
    if best is None:
        return None
    name = canonical(best.encoding)
    try:
        sample.decode(name)
    except UnicodeDecodeError:
        # The sample may end inside a character: a clean decode of all but
        # the last few bytes is enough.
        try:
            sample[:-4].decode(name)
        except UnicodeDecodeError:
            return None
    return name


def choose_8bit(path, start):
    """(codec, errors) for a file that is not UTF-8 from byte ``start`` on."""
    sample = _high_byte_sample(path, start)
    if not _looks_western(sample):
        guess = _detector_guess(sample)
        if guess is not None and not is_utf8(guess):
            return guess, "strict"
    return "cp1252", _C1_HANDLER


def resolve(path, declared):
    """(codec, errors, reason) to read ``path`` with; codec None means the
    file is UTF-8 (a UTF-8 mark included) and goes to the engine as it is."""
    if declared is None or (isinstance(declared, str) and declared.lower() == "auto"):
        with open(path, "rb") as f:
            head = f.read(4096)
        mark = bom_encoding(head)
        if mark == "utf-8-sig":
            bad = first_invalid_utf8(path)
            if bad is None:
                return None, "strict", None
            raise ValueError(
                f"{path}: begins with a UTF-8 byte-order mark but byte {bad} is not UTF-8; "
                "pass encoding= to read it")
        if mark is not None:
            return mark, "strict", f"read as {mark} (byte-order mark)"
        utf16 = _utf16_without_mark(head)
        if utf16 is not None:
            return utf16, "strict", f"read as {utf16} (no byte-order mark; zero bytes between ASCII)"
        bad = first_invalid_utf8(path)
        if bad is None:
            return None, "strict", None
        codec, errors = choose_8bit(path, bad)
        return codec, errors, f"read as {codec} (not UTF-8 from byte {bad})"
    if not isinstance(declared, str):
        raise TypeError(f"encoding must be a str, got {type(declared).__name__}")
    codec = canonical(declared)
    if is_utf8(codec) or codec == "utf-8-sig":
        bad = first_invalid_utf8(path)
        if bad is not None:
            raise ValueError(f"{path}: byte {bad} cannot be read as {codec}; pass the file's "
                             "encoding, or encoding='auto' to detect it")
        return None, "strict", None
    if codec in ("utf-16", "utf-32"):
        with open(path, "rb") as f:
            head = f.read(4)
        if bom_encoding(head) not in ("utf-16", "utf-32"):
            # Python's codec wants a mark; without one the order is little-endian.
            return codec + "-le", "strict", f"read as {codec}-le (declared {codec}, no mark)"
    return codec, "strict", f"read as {codec} (declared)"


def _c1_test():
    """A test of whether a block has no byte from 0x80 to 0x9F (numpy), or
    None without numpy."""
    np = optional("numpy")
    if np is None:
        return None

    def no_c1(block):
        a = np.frombuffer(block, dtype=np.uint8)
        return not bool(((a ^ np.uint8(0x80)) < 0x20).any())

    return no_c1


def _single_byte_ascii(codec):
    """Whether ``codec`` reads one byte at a time, without state, and reads
    ASCII as ASCII (Latin-1, cp1252, KOI8-R...): then an ASCII block is
    copied as it is."""
    if "2022" in codec or codec in ("utf-7", "hz"):
        return False  # escape sequences switch them between character sets
    try:
        every = bytes(range(256)).decode(codec, "replace")
    except (LookupError, TypeError, ValueError):
        return False
    return len(every) == 256 and every[:128] == bytes(range(128)).decode("ascii")


def transcode(path, out_path, codec, errors="strict", lines=None):
    """Writes ``path`` decoded from ``codec`` as UTF-8 into ``out_path``,
    block by block. A byte that is not ``codec`` raises ValueError naming
    the file, the offset and the codec.

    ``lines``: stop after the block in which the text written holds that
    many line feeds; the copy may then end inside a record. Returns whether
    it stopped before the end of the file."""
    decoder = codecs.getincrementaldecoder(codec)(errors)
    ascii_blocks_pass = _single_byte_ascii(codec)
    latin1_unless_c1 = _c1_test() if codec == "cp1252" else None
    offset = 0
    written_lines = 0
    with open(path, "rb", buffering=0) as src, open(out_path, "xb") as out:
        while True:
            if lines is not None and written_lines >= lines:
                return True
            block = src.read(BLOCK)
            final = not block
            if ascii_blocks_pass and block.isascii() and not final:
                out.write(block)  # the same bytes in UTF-8
                offset += len(block)
                if lines is not None:
                    written_lines += block.count(b"\n")
                continue
            try:
                if latin1_unless_c1 is not None and not final and latin1_unless_c1(block):
                    # cp1252 is Latin-1 outside 0x80-0x9F, and Latin-1
                    # decodes at copying speed where cp1252 maps byte by byte.
                    text = block.decode("latin-1")
                else:
                    text = decoder.decode(block, final=final)
            except UnicodeDecodeError as exc:
                raise ValueError(
                    f"{path}: byte {offset + max(exc.start, 0)} cannot be read as {codec} "
                    f"({exc.reason}); pass another encoding=") from None
            except UnicodeError as exc:
                raise ValueError(f"{path}: cannot be read as {codec} ({exc}); pass another "
                                 "encoding=") from None
            if text:
                encoded = text.encode("utf-8")
                out.write(encoded)
                if lines is not None:
                    written_lines += encoded.count(b"\n")
            if final:
                return False
            offset += len(block)
