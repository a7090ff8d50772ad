#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target under OUT/<target>/.

    python3 tests/fuzz/make_seeds.py OUT

The seeds are small and made here from fixed texts and a fixed random seed,
so every run starts from the same corpus. How each target reads its bytes is
described at the top of its source file; the leading bytes written here
follow that layout.
"""
import random
import struct
from collections import Counter
import sys
from pathlib import Path

NUMBER_TEXTS = [
    "0", "1", "-0", "+7", "42 ", " 42", "007", "1.5", ".5", "5.", "-.5", "1e5", "1E-3",
    " 2.5 ", "1e", "1.5x", "1,5", "0x1A", "inf", "nan", "-nan", "+-5", "+", "-", "",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "18446744073709551615", "18446744073709551616",
    "000000000000000000001", "12345678901234567890", "1e400", "1e-400", "5e-324",
    "2.2250738585072011e-308", "4.9406564584124654e-324", "1.7976931348623157e308",
    "1.7976931348623159e308", "0e999", "0.000000000000000000000000000001e-300",
    "9007199254740993", "9007199254740992.5000000000000000001", "1e268435456",
    "123456789012345.6789", "-12345678.12345678e-12", "\t3\r", "1e+", "1e+5x", "true",
    "YES", "n", "N/A", "  ", "12345678", "1234567812345678", "-1234567.8e+9",
    "0.1", "3.14159265358979323846264338327950288419716939937510",
]

CSV_TEXTS = [
    "a,b,c\n1,2.5,x\n3,,y\n-4,1e3,\"z,w\"\n",
    "id,name,score\n1,\"Smith, J\",3.5\n2,\"O\"\"Brien\",NA\n3,Lee,4\n",
    "x;y\n\"multi\nline\";1\n2;3\r\n4;5\r\n",
    "a\tb\n\\\"x\"\t1\n2\t\\\\\n",
    "k|v\ntrue|1\nfalse|0\nyes|2\n",
    "c1,c2\n\r\n\r1,2\n\n3,4\n",
    "n\n18446744073709551615\n-9223372036854775808\n9223372036854775808\n",
    "only\n\"unclosed,1\n2,3\n",
    "a,b\n1,2,3\n4\n5,6\n",
    "u,v\nNULL,none\n?,#N/A\nx,\n",
    "\xef\xbb\xbfh1,h2\n1,2\n",
    "a,b\n'q,1',2\n'r''s',3\n",
]


def dialect_byte(delim, quote, escape, header, repeat, large=0):
    """Target fuzz_csv_pipeline's first byte: see its source."""
    d = {",": 0, ";": 1, "\t": 2, "|": 3}[delim]
    return bytes([d | (quote == "'") << 2 | (escape == "\\") << 3 | header << 4 | repeat << 5
                  | large << 6])


def partial_payload(rng, n_cols, rows):
    """The payload of a partial profile (docs/partial-format.md), version 6:
    n_cols int columns of `rows` small values (their sets listed, or as
    window bits every other column; the third past its distinct limit, with
    its summaries; the fourth one value `rows` times), each set's counts
    beside its values, and their pair records."""
    u8, u32, i32, i64, u64, f64 = (lambda v: struct.pack("<B", v), lambda v: struct.pack("<I", v),
                                   lambda v: struct.pack("<i", v), lambda v: struct.pack("<q", v),
                                   lambda v: struct.pack("<Q", v), lambda v: struct.pack("<d", v))
    text = lambda b: u32(len(b)) + b

    def counts(ks):
        """Counts in the values' order: nothing but the form when all are 1,
        else a byte each (0 for 256 and up, listed after)."""
        if all(k == 1 for k in ks):
            return u8(0)
        large = [k for k in ks if k > 255]
        return (u8(1) + bytes(k if k <= 255 else 0 for k in ks) + u32(len(large))
                + b"".join(u64(k) for k in large))

    out = u8(0) + u8(0) + i64(rows) + f64(1.0) + u32(1) + text(b"seed.csv") + u32(0) + u32(n_cols)
    for c in range(n_cols):
        draws = [rng.randrange(-50, 50) if c != 3 else 7 for _ in range(rows)]
        values = sorted(set(draws))
        counts_of = Counter(draws)
        overflowed = c == 2
        n = rows
        mean = sum(values) / len(values)
        out += text(b"c%d" % c) + i32(1)
        out += i64(n) + i64(0) + i64(0) + i64(n) + i64(0) + i64(0) + i64(0)
        out += f64(mean) + f64(0) + f64(1.0) + f64(0) + f64(1.0) + f64(min(values)) + f64(max(values))
        out += i32(0) + i64(n) + i64(2**63 - 1) + i64(0) + i64(0) + u64(0) + u8(1)
        out += u64(sum(values) & (2**64 - 1)) + u64(2**64 - 1 if sum(values) < 0 else 0)
        out += i64(min(values)) + i64(max(values))
        out += u32(len(values)) + b"".join(f64(v) for v in values) + u64(0x853C49E6748FEA9B)
        out += u8(0) + u32(0) + u32(0) + u64(0) + counts([])  # no texts
        out += u8(0) + u8(0) + u32(0) + u32(0) + counts([])  # no numbers
        if overflowed:  # past the limit: nothing listed
            out += u8(1) + u8(0) + u32(0) + u32(0) + counts([])
        elif c % 2 == 0:  # the integers listed (no table size: the reader picks one)
            out += u8(0) + u8(0) + u32(len(values)) + u32(0) + b"".join(i64(v) for v in values)
            out += counts([counts_of[v] for v in values])
        else:  # the integers as window bits from the smallest, counts in that order
            bits = sum(1 << (v - values[0]) for v in values)
            words = [(bits >> (64 * k)) & (2**64 - 1) for k in range((values[-1] - values[0]) // 64 + 1)]
            out += u8(0) + u8(1) + i64(values[0]) + u32(len(words)) + b"".join(u64(w) for w in words)
            out += counts([counts_of[v] for v in values])
        out += u32(0) + counts([])  # no integers past int64
        out += u32(0)  # unsupported formats
        regs = {rng.randrange(16384): rng.randrange(1, 52) for _ in range(len(values))}
        out += u8(0) + u32(len(regs)) + b"".join(struct.pack("<HB", i, r) for i, r in regs.items())
        # Zeros and negatives, then the summaries (no texts or numbers).
        out += i64(counts_of[0]) + i64(sum(1 for v in draws if v < 0))
        out += u8(0) + u8(0)
        if overflowed:  # Misra-Gries counters, then one KLL level holding every draw
            out += u8(1) + u64(rows) + u64(0) + u32(len(counts_of))
            out += b"".join(u64(struct.unpack("<Q", f64(v))[0] if v else 0) + u64(k)
                            for v, k in counts_of.items())
            out += u64(rows) + u64(0x9E3779B97F4A7C15) + u32(1) + u32(rows)
            out += b"".join(f64(v) for v in draws)
        else:
            out += u8(0)
    out += u32(n_cols) + b"".join(u32(c) for c in range(n_cols))
    out += u32(n_cols * (n_cols - 1) // 2)
    for a in range(n_cols):
        for b in range(a + 1, n_cols):
            out += i32(a) + i32(b) + i64(rows) + b"".join(f64(0.5) for _ in range(7)) + i32(0) + i32(0)
    return out


DATE_TEXTS = [
    "2024-02-29", "2023-02-29", "0001-01-01", "9999-12-31T23:59:59.999999999Z",
    "2024-03-10T12:34", "2024-03-10 12:34:56+02:00", "2024-03-10T12:34:56.5-05:30",
    "2024-01-01T24:00", "1969-12-31T23:59:59.9999999",
]


def write(dir_path, name, data):
    dir_path.mkdir(parents=True, exist_ok=True)
    (dir_path / name).write_bytes(data)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "build/fuzz-seeds")
    rng = random.Random(20261215)

    for i, text in enumerate(NUMBER_TEXTS):
        write(out / "fuzz_parse_number", f"n{i:03d}", text.encode())
    for i in range(8):
        write(out / "fuzz_parse_number", f"b{i:03d}", struct.pack("<d", rng.uniform(-1e6, 1e6)))

    for i, text in enumerate(DATE_TEXTS):
        write(out / "fuzz_iso_datetime", f"d{i:03d}", text.encode())

    for i, text in enumerate(CSV_TEXTS):
        delim = next((c for c in ";\t|" if c in text.split("\n")[0]), ",")
        quote = "'" if "'" in text else '"'
        escape = "\\" if "\\" in text else ""
        body = text.encode("latin-1")
        for repeat in (0, 1):
            write(out / "fuzz_csv_pipeline", f"c{i:02d}r{repeat}",
                  dialect_byte(delim, quote, escape, 1, repeat) + body)
        # Header, then the body's rows repeated past the type sample.
        head, _, rows = body.partition(b"\n")
        write(out / "fuzz_csv_pipeline", f"c{i:02d}big",
              dialect_byte(delim, quote, escape, 1, 1, 1) + head + b"\n\0" + rows + b"\0"
              + rows[: len(rows) // 2])
        # The record loops read a control byte, a types byte and the text.
        ctl = {",": 0, ";": 1, "\t": 2, "|": 3}[delim] | (quote == "'") << 2
        write(out / "fuzz_record_loops", f"c{i:02d}", bytes([ctl, rng.randrange(256)]) + body)

    # The Arrow target builds its batches from any bytes: random ones reach
    # every format and mutation.
    for i in range(24):
        write(out / "fuzz_arrow_batch", f"a{i:02d}",
              bytes(rng.randrange(256) for _ in range(rng.randrange(16, 400))))

    # The partial decoder: byte 0 odd puts a valid header in front of the
    # payload (see its source).
    for i, (n_cols, rows) in enumerate([(1, 3), (2, 10), (3, 40), (0, 0), (4, 260)]):
        write(out / "fuzz_partial_decode", f"p{i:02d}", b"\x01" + partial_payload(rng, n_cols, rows))

    # The UTF-8 check: a control byte (filler in front, see its source), then
    # text in several scripts, well-formed or broken in one place.
    texts = ["señor café, Zoë naïve", "Ж€😀 中文 ελληνικά", "a" * 100 + "é", "plain ascii " * 12]
    broken = [b"\xe9", b"\xc3", b"\xe2\x82", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
              b"\xc0\xaf", b"\xf0\x80\x80\x80", b"\x80\x80", b"\xff"]
    for i, text in enumerate(texts):
        body = text.encode()
        write(out / "fuzz_utf8_prefix", f"u{i:02d}", bytes([rng.randrange(256)]) + body)
        for j, bad in enumerate(broken):
            at = rng.randrange(len(body) + 1)
            write(out / "fuzz_utf8_prefix", f"u{i:02d}b{j}",
                  bytes([rng.randrange(256)]) + body[:at] + bad + body[at:])


if __name__ == "__main__":
    main()
