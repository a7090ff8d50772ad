"""A slow, independent model of what a CSV profile must report.

Written from the documented behaviour only, byte by byte and value by value,
so that it can be compared with the engine field by field. It follows the
same stages as the engine where they change results: the header line, the
5000-record type sample, the chunk plan, record splitting, cell typing and
per-column statistics. A column the sample left undecided takes the kind of
its first value among the rows profiled, in file order, whatever the chunks:
each chunk types it from its own first value, and the chunks that chose
another kind are read again under the kind of the first chunk that met one. Moments are computed in two
passes with exact sums, so they agree with the engine's one-pass updates only
up to rounding. Histograms and correlations are not modelled, and only what
`profile` can ask for: a header line and no extra null text.

Two readings are deliberate: values that lose their type when chunks merge
are mismatches and leave no trace in the numeric statistics or the exact
values, and merged text lengths are weighted by the texts behind them.
"""

import math
import re
import struct

LF, CR = 0x0A, 0x0D
BOM = b"\xef\xbb\xbf"
ONE_THREAD_BELOW = 16384
SAMPLE_RECORDS = 5000
UNKNOWN, INT, FLOAT, STR, BOOL = 0, 1, 2, 3, 4
TYPE_STR = {INT: "int", FLOAT: "float", STR: "str", BOOL: "bool", 5: "datetime"}
PRIORITY = {FLOAT: 5, INT: 4, 5: 3, STR: 2, BOOL: 1}
DBL_MAX = 1.7976931348623157e308
I64_MAX, I64_MIN, U64_MAX = 2**63 - 1, -(2**63), 2**64 - 1
M64 = U64_MAX
WHITE = b" \t\n\v\f\r"

NULL_TEXTS = {b"", b"?", b"na", b"nan", b"n/a", b"null", b"none", b"#n/a"}
INFER_BOOL = {
    b"true", b"True", b"TRUE", b"yes", b"Yes", b"YES", b"Y", b"y",
    b"false", b"False", b"FALSE", b"no", b"No", b"NO", b"N", b"n",
}
TRUE_VALUES = {b"1", b"true", b"yes", b"y"}
FALSE_VALUES = {b"0", b"false", b"no", b"n"}
REAL = re.compile(rb"(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")


# ---- cell texts -------------------------------------------------------------


def is_null(t):
    return len(t) < 5 and t.lower() in NULL_TEXTS  # bytes.lower folds ASCII only


def parse_real(t):
    """The value of a decimal real, or None."""
    s = t.strip(WHITE)
    if not s:
        return None
    if s[:1] == b"+":
        s = s[1:]
    negative = s[:1] == b"-"
    if negative:
        if len(s) < 2 or s[1:2] not in b"0123456789.":
            return None
        s = s[1:]
    m = REAL.fullmatch(s)
    if not m:
        return None
    v = float(s)  # correctly rounded, like the engine's conversion
    if math.isinf(v) or (v == 0 and m.group(1).strip(b"0.")):
        return None
    return -v if negative else v


def classify(t):
    if not t:
        return UNKNOWN
    if t in INFER_BOOL:
        return BOOL
    digits = t[1:] if t[:1] in (b"+", b"-") else t
    if digits and digits.isdigit():
        return INT
    return FLOAT if parse_real(t) is not None else STR


def parse_int(t):
    negative = t[:1] == b"-"
    body = (t[1:] if t[:1] in (b"+", b"-") else t).rstrip(WHITE)
    if not body or len(body) > 20 or not body.isdigit():
        return None
    v = int(body)
    if v > U64_MAX or (negative and v > 2**63):
        return None
    return -v if negative else v


def bool_value(t):
    low = t.lower()
    return 1.0 if low in TRUE_VALUES else 0.0 if low in FALSE_VALUES else None


# ---- records ----------------------------------------------------------------


def _quote_scan(b, i, inside, q, e):
    """has_open_quote's loop over the bytes that have a successor, resumable:
    appending bytes never changes the steps already taken. The escape byte
    pairs with the next byte inside quotes only, as in the chunk plan and the
    splitter: outside quotes it is a plain byte."""
    n = len(b)
    while i < n - 1:
        c = b[i]
        if e and c == e and inside:
            i += 2
        elif c == q:
            if inside and b[i + 1] == q:
                i += 2
            else:
                inside = not inside
                i += 1
        else:
            i += 1
    return i, inside


def _open_at_end(b, i, inside, q):
    # A last byte has no partner: a quote (even one that is also the
    # escape byte) toggles, anything else is plain.
    return not inside if i == len(b) - 1 and b[i] == q else inside


def has_open_quote(b, q, e):
    return q in b and _open_at_end(b, *_quote_scan(b, 0, False, q, e), q)


def _unescape(raw, q, e):
    out, i, n = bytearray(), 0, len(raw)
    while i < n:
        c = raw[i]
        if (e and c == e and i + 1 < n) or (c == q and i + 1 < n and raw[i + 1] == q):
            out.append(raw[i + 1])
            i += 2
        else:
            out.append(c)
            i += 1
    return bytes(out)


def split_record(rec, d, q, e):
    if q not in rec:
        return rec.split(bytes([d]))
    fields, n = [], len(rec)
    in_quote = quoted = unescape = False
    start = p = 0

    def end_field(s, stop):
        length = stop - s
        if length and quoted and rec[stop - 1] == q:
            length -= 1
        raw = rec[s : s + length]
        return _unescape(raw, q, e) if unescape else raw

    while p < n:
        c = rec[p]
        if in_quote:
            if e and c == e:
                if p + 1 < n:
                    unescape = True
                    p += 1
                elif e == q:
                    in_quote = False
            elif c == q:
                if p + 1 < n and rec[p + 1] == q:
                    unescape = True
                    p += 1
                else:
                    in_quote = False
        elif c == q:
            start, quoted, in_quote = p + 1, True, True
        elif c == d:
            fields.append(end_field(start, p))
            start, unescape, quoted = p + 1, False, False
        p += 1
    fields.append(end_field(start, n))
    return fields


# ---- chunk plan and type sample ----------------------------------------------


def plan(D, T, q, e):
    """[(start, end), ...] and the quoted-newline flag."""
    L = len(D)
    if T == 1 or L == 0:
        return [(0, L)], False
    S = L // T if L >= T else 1
    cuts, target, in_quote, i = [0], S, False, 0
    while i < L:
        c = D[i]
        if e and in_quote and c == e:
            if i + 1 < L and D[i + 1] == LF:
                return [(0, L)], True
            i += 2
            continue
        if c == q:
            if in_quote and i + 1 < L and D[i + 1] == q:
                i += 2
            else:
                in_quote = not in_quote
                i += 1
            continue
        if c == LF:
            if in_quote:
                return [(0, L)], True
            if i >= target and len(cuts) < T:
                cuts.append(i + 1)
                target = i + 1 + S
        i += 1
    cuts.append(L)
    return list(zip(cuts, cuts[1:])), False


def sample_types(D, N, d, q, e):
    L = len(D)
    counts = [[0] * 5 for _ in range(N)]  # bool, int, zero-or-one, float, other
    p = D.find(b"\n")
    pos, records = (p + 1 if p >= 0 else L), 0
    while records != SAMPLE_RECORDS and pos < L:
        # The records of the chunk tasks; a blank line is not one.
        rs = pos
        length, pos = _record_end(D, rs, q, e)
        if length and D[rs + length - 1] == CR:
            length -= 1
        if length == 0:
            continue
        line = D[rs : rs + length]
        fields = split_record(line, d, q, e)
        for c in range(N):
            t = fields[c] if c < len(fields) else b""
            if is_null(t):
                continue
            k = classify(t)
            slot = {BOOL: 0, INT: 1, FLOAT: 3}.get(k, 4)
            counts[c][slot] += 1
            if k == INT and t in (b"0", b"1"):
                counts[c][2] += 1
        records += 1
    return [_decide(*c) for c in counts]


def _decide(b, i, z, f, o):
    t = b + i + f + o
    if t == 0:
        return UNKNOWN
    if o > 0:
        if b > 0 and b >= 0.8 * t:
            return BOOL
        if i + f >= 0.98 * t and o <= 2:
            return FLOAT if f > 0 else INT
        return STR
    if b > 0:
        if z == i:
            return BOOL if f == 0 else FLOAT
        return FLOAT if f > 0 else INT
    return FLOAT if f > 0 else INT if i > 0 else STR


# ---- per-column partial results -----------------------------------------------


class Partial:
    """What one chunk learned about one column (mirrors the accumulator)."""

    def __init__(self, kind):
        self.type = kind
        self.total = self.null = self.mismatch = self.parse_error = self.valid = 0
        self.moment_values = []
        self.vmin, self.vmax = DBL_MAX, -DBL_MAX
        self.pure = True
        self.isum, self.sum_overflow = 0, False
        self.imin, self.imax = I64_MAX, I64_MIN
        self.ints, self.numbers, self.texts = set(), set(), set()
        self.smin, self.smax, self.smean, self.ntexts = I64_MAX, 0, 0.0, 0
        self.sketch = set()  # numbers as float, texts as bytes

    def add_null(self):
        self.total += 1
        self.null += 1

    def add_mismatch(self):
        self.total += 1
        self.mismatch += 1

    def add_parse_error(self):
        self.total += 1
        self.parse_error += 1

    def _drop_numeric(self):
        fresh = Partial(self.type)
        for key in ("moment_values", "vmin", "vmax", "pure", "isum", "sum_overflow",
                    "imin", "imax", "ints", "numbers"):
            setattr(self, key, getattr(fresh, key))

    def _numeric(self, x):
        if self.vmin > x:
            self.vmin = x
        if x > self.vmax:
            self.vmax = x
        self.moment_values.append(x)
        self.sketch.add(x)

    def add_int(self, v):
        self.total += 1
        self.valid += 1
        if v > I64_MAX:  # add_uint's range
            if self.pure:
                self.sum_overflow = True
                self.ints.add(v)
        elif self.pure:
            self.imin, self.imax = min(self.imin, v), max(self.imax, v)
            self.isum += v  # exact; whether it fits int64 is decided at the end
            self.ints.add(v)
        self._numeric(float(v))

    def _end_purity(self):
        if self.pure:
            self.pure = False
            for v in sorted(self.ints):
                self.numbers.add(float(v))
            self.ints = set()

    def add_float(self, x):
        self.total += 1
        self.valid += 1
        self._end_purity()
        self._numeric(x)
        self.numbers.add(x)

    def add_string(self, t):
        self.total += 1
        self.valid += 1
        self.ntexts += 1
        self.smin, self.smax = min(self.smin, len(t)), max(self.smax, len(t))
        self.smean += (len(t) - self.smean) / self.ntexts
        self.texts.add(t)
        self.sketch.add(t)

    def merge(self, o):
        if o.total == 0:
            return
        prev = self.type
        mine, theirs = PRIORITY.get(prev, 0), PRIORITY.get(o.type, 0)
        if (mine == 0 and theirs > 0) or theirs > mine:
            self.type = o.type
        W, b, c = self.type, self.valid, o.valid
        e = b if W in (INT, FLOAT) and prev > FLOAT else 0
        f = c if W in (INT, FLOAT) and o.type > FLOAT else 0
        self.total += o.total
        self.null += o.null
        self.parse_error += o.parse_error
        self.mismatch += o.mismatch + e + f
        self.valid = b + c - e - f

        def weight(kind, count):
            return count if kind in (INT, FLOAT) or (kind == BOOL and W == BOOL) else 0

        # Values that lost their type leave no trace in the numeric state or
        # the exact sets: they are mismatches, not values of the column.
        if e:
            self._drop_numeric()
        o_numeric = f == 0
        na, nb = weight(prev, b), weight(o.type, c) if o_numeric else 0
        if self.pure and (o.pure or not o_numeric):
            if nb > 0:
                if na > 0:
                    self.imin, self.imax = min(self.imin, o.imin), max(self.imax, o.imax)
                else:
                    self.imin, self.imax = o.imin, o.imax
                self.sum_overflow = self.sum_overflow or o.sum_overflow
                self.isum += o.isum
                self._merge_extremes(o, na)
        else:
            self._end_purity()
            if nb > 0:
                self._merge_extremes(o, na)
        # Lengths are weighted by the texts behind them, not by every value.
        tb, tc = self.ntexts, o.ntexts
        if tc > 0:
            if tb == 0:
                self.smin, self.smax, self.smean = o.smin, o.smax, o.smean
            else:
                self.smin, self.smax = min(self.smin, o.smin), max(self.smax, o.smax)
                self.smean = self.smean + tc * (o.smean - self.smean) / (tb + tc)
            self.ntexts = tb + tc
        self.texts |= o.texts
        if o_numeric:
            for x in o.numbers:
                self.numbers.add(x)
            for v in sorted(o.ints):
                if self.pure:
                    self.ints.add(v)
                else:
                    self.numbers.add(float(v))
        if na == 0:
            if o_numeric:
                self.moment_values = list(o.moment_values)
        elif nb > 0:
            self.moment_values = self.moment_values + o.moment_values
        self.sketch |= o.sketch

    def _merge_extremes(self, o, na):
        if na > 0:
            self.vmin, self.vmax = min(self.vmin, o.vmin), max(self.vmax, o.vmax)
        else:
            self.vmin, self.vmax = o.vmin, o.vmax


def record_cell(col, t, types, m):
    if is_null(t):
        col.add_null()
        return
    if types[m] == UNKNOWN:
        types[m] = col.type = classify(t)
    kind = types[m]
    if kind == INT:
        v = parse_int(t)
    elif kind == FLOAT:
        v = parse_real(t)
    elif kind == BOOL:
        v = bool_value(t)
    else:
        col.add_string(t)
        return
    if v is None:
        col.add_mismatch()
    elif kind == INT:
        col.add_int(v)
    else:
        col.add_float(v)


# ---- chunk scan -----------------------------------------------------------------


def _record_end(D, rs, q, e):
    """(record length before the CR rule, next cursor)."""
    L = len(D)
    p = D.find(b"\n", rs)
    if p < 0:
        return L - rs, L
    if not has_open_quote(D[rs:p], q, e):
        return p - rs, p + 1
    i, in_quote = p, True
    while i < L:
        c = D[i]
        if e and c == e and in_quote and i + 1 < L:
            i += 2
        elif c == q:
            if in_quote and i + 1 < L and D[i + 1] == q:
                i += 2
            else:
                in_quote = not in_quote
                i += 1
        elif c == LF and not in_quote:
            return i - rs, i + 1
        else:
            i += 1
    return L - rs, L


def scan_chunk(D, start, end, sampled, d, q, e, row_limit=0):
    L, N = len(D), len(sampled)
    cols, types, rows = [Partial(k) for k in sampled], list(sampled), 0
    cursor = start
    if start == 0:
        cursor = 3 if D[:3] == BOM and L > 2 else 0
        p = D.find(b"\n", cursor)
        cursor = p + 1 if p >= 0 else L
    elif D[start - 1] != LF:
        p = D.find(b"\n", start)
        cursor = p + 1 if p >= 0 else L
    while cursor < min(L, end):
        rs = cursor
        length, cursor = _record_end(D, rs, q, e)
        if length and D[rs + length - 1] == CR:
            length -= 1
        if length == 0 and cursor < L:
            continue  # a blank line, a lone CR too; the file's last line is a row
        fields = split_record(D[rs : rs + length], d, q, e)
        if len(fields) != N:
            for col in cols:
                col.add_parse_error()
            continue
        for m, t in enumerate(fields):
            record_cell(cols[m], t, types, m)
        rows += 1
        if rows == row_limit:
            break
    return cols, rows


# ---- finalisation -------------------------------------------------------------


def fmix(h):
    h ^= h >> 33
    h = (h * 0xFF51AFD7ED558CCD) & M64
    h ^= h >> 33
    h = (h * 0xC4CEB9FE1A85EC53) & M64
    return h ^ (h >> 33)


def sketch_estimate(keys):
    registers = {}
    for k in keys:
        if isinstance(k, float):
            h = fmix(struct.unpack("<Q", struct.pack("<d", k if k != 0 else 0.0))[0])
        else:
            f = 0xCBF29CE484222325
            for byte in k:
                f = ((f ^ byte) * 0x100000001B3) & M64
            h = fmix(f)
        rank = 65 - (((h << 14) & M64) | 0x3FFF).bit_length()
        registers[h >> 50] = max(registers.get(h >> 50, 0), rank)
    zeros = 16384 - len(registers)
    E = 193609743.86875492 / (zeros + sum(2.0**-r for r in registers.values()))
    if E <= 40960:
        if zeros:
            E = 16384 * math.log(16384 / zeros)
    elif E > 143165576.53333333:
        E = -(2.0**32) * math.log(1 - E / 2.0**32)
    return int(E + 0.5)


def int_text(x):
    if x >= 2.0**64:
        return str(U64_MAX)
    if x <= -(2.0**63):
        return str(I64_MIN)
    return str(int(x))


def _moments(values, n):
    """mean, variance, stddev, skewness, kurtosis; None where the sums leave
    the double range, since then only the order of the engine's running
    updates decides between infinity and not-a-number."""
    out = {"mean": math.fsum(x / len(values) for x in values) if values else 0.0}
    if n <= 1:
        return out
    dev = [x - out["mean"] for x in values]
    if max(abs(x) for x in dev) > 1e75:
        return dict(out, variance=None, stddev=None, skewness=None, kurtosis=None)
    var = math.fsum(x * x for x in dev) / (n - 1)
    sd = math.sqrt(var)
    out.update(variance=var, stddev=sd)
    if n > 2 and sd > 1e-10:
        m3 = math.fsum(x * x * x for x in dev)
        out["skewness"] = n / ((n - 1) * (n - 2)) * m3 / (sd * sd * sd)
        if n != 3:
            m4 = math.fsum(x * x * x * x for x in dev)
            out["kurtosis"] = (n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * m4 / (var * var)
                               - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3)))
    return out


def finalize(col, name):
    n = col.valid
    p = {
        "name": name, "type_str": TYPE_STR.get(col.type, "unknown"),
        "total_count": col.total, "null_count": col.null, "missing_count": col.null,
        "type_mismatch_count": col.mismatch, "invalid_count": col.mismatch,
        "parse_error_count": col.parse_error, "non_null_count": n, "valid_count": n,
        "null_pct": 100 * col.null / col.total if col.total else 0.0,
        "type_mismatch_pct": 100 * col.mismatch / col.total if col.total else 0.0,
        "mean": 0.0, "variance": 0.0, "stddev": 0.0, "skewness": 0.0, "kurtosis": 0.0,
        "val_min": 0.0, "val_max": 0.0,
        "range": 0.0, "is_pure_int64": False, "exact_int_min": 0, "exact_int_max": 0,
        "exact_int_sum": 0, "min_str_len": 0, "max_str_len": 0, "mean_str_len": 0.0,
        "top_values": [], "unique_exact": -1, "exact_unique_valid": False,
    }
    approx = sketch_estimate(col.sketch)
    p["unique_approx"] = approx
    p["unique_pct"] = 100 * approx / n if n else 0.0
    if col.type in (INT, FLOAT, BOOL):
        p.update(_moments(col.moment_values, n))
        if n >= 1:
            p.update(val_min=col.vmin, val_max=col.vmax, range=col.vmax - col.vmin)
            p["is_pure_int64"] = col.pure
            if col.pure:
                # A sum with no int64 result is reported as 0: a uint64 value
                # past INT64_MAX took part, or the whole sum does not fit.
                p.update(exact_int_min=col.imin, exact_int_max=col.imax)
                fits = I64_MIN <= col.isum <= I64_MAX
                p["exact_int_sum"] = col.isum if fits and not col.sum_overflow else 0
    if col.type == STR and n >= 1:
        p.update(min_str_len=col.smin, max_str_len=col.smax, mean_str_len=col.smean)
    p["has_high_nulls"] = p["null_pct"] > 20.0
    p["is_constant"] = approx < 2
    p["is_high_cardinality"] = p["unique_pct"] > 90.0
    if col.type == STR:
        texts = sorted(col.texts)
        p.update(top_values=texts, unique_exact=len(texts), unique_approx=len(texts))
        p["exact_unique_valid"] = True
    elif col.type in (INT, FLOAT):
        if col.pure:
            texts = [str(v).encode() for v in col.ints]
        elif col.type == INT:
            texts = [int_text(x).encode() for x in col.numbers]
        else:
            texts = [("%f" % x).encode() for x in col.numbers]
        count = len(texts)
        p.update(unique_exact=count, unique_approx=count, exact_unique_valid=True)
        p["unique_pct"] = 100 * count / n if n else 0.0
        p["top_values"] = sorted(texts)[:100]
    p["top_values"] = [t.decode("utf-8") for t in p["top_values"]]
    return p


# ---- the whole file -------------------------------------------------------------


def header_names(D, d):
    """Names of a plain header line (the tests write headers without quotes)."""
    line = D[3:] if D[:3] == BOM else D
    line = line.split(b"\n", 1)[0].rstrip(b"\r\n")
    return [f.strip(b' \t"').decode() for f in line.split(bytes([d]))]


def model_profile(D, threads, delimiter=44, quote_char=34, escape_char=0,
                  is_sampled=False, sample_size=1000000):
    """The profile the engine must report for the file bytes D.

    threads: the engine's thread count for files of 16384 bytes or more.
    The other arguments are those of `profile`.
    Returns (dataset fields, [column fields], [per-chunk column types after
    each chunk's own scan, before undecided columns are settled]).
    """
    d, q, e = delimiter, quote_char, escape_char
    names = header_names(D, d)
    T = 1 if len(D) < ONE_THREAD_BELOW else threads
    sampled = sample_types(D, len(names), d, q, e)
    chunks, _ = plan(D, T, q, e)
    # Each chunk stops after sample_size / n rows, truncated toward zero.
    limit = (abs(sample_size) // len(chunks)) * (1 if sample_size >= 0 else -1) if is_sampled else 0
    results = [scan_chunk(D, s, t, sampled, d, q, e, limit) for s, t in chunks]
    chunk_types = [[c.type for c in cols] for cols, _ in results]
    settled = list(sampled)
    for m, kind in enumerate(sampled):
        if kind == UNKNOWN:
            settled[m] = next((t[m] for t in chunk_types if t[m] != UNKNOWN), UNKNOWN)
    for k, (s, t) in enumerate(chunks):
        if any(sampled[m] == UNKNOWN and kind not in (UNKNOWN, settled[m])
               for m, kind in enumerate(chunk_types[k])):
            results[k] = scan_chunk(D, s, t, settled, d, q, e, limit)
    merged = results[0][0]
    for cols, _ in results[1:]:
        for a, b in zip(merged, cols):
            a.merge(b)
    columns = [finalize(c, name) for c, name in zip(merged, names)]
    rows = sum(r for _, r in results)
    nulls = sum(c["null_count"] for c in columns)
    numeric = sum(c["type_str"] in ("int", "float", "bool") for c in columns)
    cells = rows * len(names)
    dataset = {
        "num_rows": rows, "num_cols": len(names), "is_sampled": is_sampled, "num_numeric": numeric,
        "num_string": len(names) - numeric, "total_null_cells": nulls,
        "total_cells": cells, "overall_null_pct": nulls * 100 / cells if cells else 0.0,
    }
    return dataset, columns, chunk_types
