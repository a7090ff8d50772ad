"""The dialect of a delimited text file, from its first records: the
delimiter among , ; TAB |, the quote character between " and ', and whether
the first record is a header."""

import csv
import re
from collections import Counter

DELIMITERS = (",", ";", "\t", "|")
QUOTES = ('"', "'")
HEAD_BYTES = 1 << 16
MAX_RECORDS = 200

_INT = re.compile(r"[+-]?\d+\Z")
_FLOAT = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z")
_BOOL = {"true", "false"}
_LETTERS = re.compile(r"[^\W\d_]")
_DIGITS = re.compile(r"\d")


def read_head(path, size=HEAD_BYTES):
    """The first records of a UTF-8 file as text (a cut-off last line dropped)."""
    with open(path, "rb") as f:
        raw = f.read(size)
        whole = len(raw) < size or not f.read(1)
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    text = raw.decode("utf-8", "replace")
    if not whole:
        cut = max(text.rfind("\n"), text.rfind("\r"))
        if cut > 0:
            text = text[:cut]
    return text


def _records(text, delimiter, quote, escape):
    reader = csv.reader(text.splitlines(), delimiter=delimiter, quotechar=quote,
                        escapechar=escape or None, strict=False)
    out = []
    try:
        for row in reader:
            if row:
                out.append(row)
            if len(out) >= MAX_RECORDS:
                break
    except csv.Error:
        pass
    return out


def _consistency(rows):
    """(share of records with the most common field count, that count)."""
    if not rows:
        return 0.0, 0
    counts = Counter(len(r) for r in rows)
    width, n = max(counts.items(), key=lambda kv: (kv[1], kv[0]))
    return n / len(rows), width


def sniff_quote(text, delimiter):
    """' only when fields are wrapped in ' and none in "."""
    wrapped = {q: 0 for q in QUOTES}
    for line in text.splitlines()[:MAX_RECORDS]:
        for field in line.split(delimiter):
            field = field.strip()
            for q in QUOTES:
                if len(field) >= 2 and field[0] == q and field[-1] == q:
                    wrapped[q] += 1
    return "'" if wrapped["'"] > 0 and wrapped['"'] == 0 else '"'


def sniff_delimiter(text, quote=None, escape=None):
    """The delimiter whose records have the most consistent field count of
    more than one field; ',' when no candidate splits the records."""
    best, best_key = ",", None
    for rank, d in enumerate(DELIMITERS):
        q = quote or sniff_quote(text, d)
        share, width = _consistency(_records(text, d, q, escape))
        if width < 2:
            continue
        key = (share, width, -rank)
        if best_key is None or key > best_key:
            best, best_key = d, key
    return best


def _kind(value):
    v = value.strip()
    if not v:
        return None
    if _INT.match(v):
        return "int"
    if _FLOAT.match(v):
        return "float"
    if v.lower() in _BOOL:
        return "bool"
    return "str"


def sniff_header(text, delimiter, quote, escape=None):
    """Whether the first record names the columns: a column whose later
    values all share a kind (number, boolean) votes for a header when the
    first value is not of that kind, against when it is; a text column votes
    by length when every later value has the same length. No evidence
    either way means a header, as most files have one."""
    rows = _records(text, delimiter, quote, escape)
    if len(rows) < 2:
        return True
    first, rest = rows[0], rows[1:]
    if len(set(first)) < len(first) or any(not f.strip() for f in first):
        # Names are distinct and present; data often repeats or is empty.
        votes = -1
    else:
        votes = 0
    for i, name in enumerate(first):
        kinds = {_kind(r[i]) for r in rest if i < len(r)} - {None}
        if len(kinds) == 1 and kinds != {"str"}:
            (kind,) = kinds
            first_kind = _kind(name)
            if first_kind is None:
                continue
            numeric = {"int", "float"}
            same = first_kind == kind or (first_kind in numeric and kind in numeric)
            votes += -1 if same else 1
        elif kinds == {"str"}:
            shapes = {_shape(r[i]) for r in rest if i < len(r)}
            if len(shapes) == 1:
                votes += -1 if _shape(name) in shapes else 1
    return votes >= 0


def _shape(value):
    """Letters as a, digits as 9: codes such as AB12 share one shape."""
    return _DIGITS.sub("9", _LETTERS.sub("a", value.strip()))


def char_code(value, name, default):
    """A character option as a code: an int, a one-character str, or None
    for ``default`` (itself a code or None)."""
    if value is None:
        return default
    if isinstance(value, bool):
        raise TypeError(f"{name} must be one character or its code, got a bool")
    if isinstance(value, str):
        if value == "\\t":
            value = "\t"
        if len(value) != 1:
            raise ValueError(f"{name} must be one character, got {value!r}")
        if not value.isascii():
            # The engine reads UTF-8, where this character is more than one byte.
            raise ValueError(f"{name} must be an ASCII character, got {value!r}")
        return ord(value)
    if isinstance(value, int):
        return value  # the engine checks the range and names the option
    raise TypeError(f"{name} must be one character or its code, got {type(value).__name__}")
