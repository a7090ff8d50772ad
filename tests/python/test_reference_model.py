"""Differential check of CSV profiles against the independent reference model
in reference_model.py: hand-made files for each dialect and typing rule, then
a few hundred seeded random files, compared field by field."""

import os
import random

import pytest

import brisvel_core
import reference_model as ref

# The engine runs min(hardware threads, 8) chunk tasks on files of 16384
# bytes or more; the model needs the same count to cut the same chunks.
THREADS = min(os.cpu_count() or 4, 8)
# Running sums and merges make these differ from the model's exact sums by
# rounding only.
ROUNDED = {"mean", "variance", "stddev", "mean_str_len"}
# Third and fourth moments lose more to rounding when the spread is tiny.
SHAPE = {"skewness", "kurtosis"}


def close(got, want, scale):
    return abs(got - want) <= 1e-9 * max(abs(got), abs(want)) + 1e-12 * scale


def differences(profile, model):
    """Every field where the engine and the model disagree."""
    dataset, columns, _ = model
    out = [f"{k}: engine {getattr(profile, k)!r}, model {v!r}"
           for k, v in dataset.items() if getattr(profile, k) != v]
    if len(profile.columns) != len(columns):
        return out + [f"{len(profile.columns)} columns, model {len(columns)}"]
    for got, want in zip(profile.columns, columns):
        scale = max(abs(want["val_min"]), abs(want["val_max"]), want["max_str_len"], 1.0)
        for key, w in want.items():
            g = getattr(got, key)
            if w is None:  # moments beyond the double range
                continue
            if key == "variance":
                ok = close(g, w, scale * scale)
            elif key in ROUNDED:
                ok = close(g, w, scale)
            elif key in SHAPE:
                ok = abs(g - w) <= 1e-7 * (1 + abs(w))
            else:
                ok = g == w
            if not ok:
                out.append(f"{want['name']}.{key}: engine {g!r}, model {w!r}")
    return out


def check(write_file, content, **kwargs):
    path = write_file("f.csv", content)
    model = ref.model_profile(content, THREADS, **kwargs)
    diff = differences(brisvel_core.profile(path, **kwargs), model)
    assert not diff, "\n".join([repr(content[:300])] + diff)
    return model


# ---- the model itself against documented examples ----------------------------

MODEL_EXAMPLES = [
    # (function, argument, expected)
    (lambda t: ref.split_record(t, 44, 34, 0), b'a,"b,c",d', [b"a", b"b,c", b"d"]),
    (lambda t: ref.split_record(t, 44, 34, 0), b'"x""y"', [b'x"y']),
    (lambda t: ref.split_record(t, 44, 34, 0), b'""', [b""]),
    (lambda t: ref.split_record(t, 44, 34, 0), b'ab"cd"', [b"cd"]),
    (lambda t: ref.split_record(t, 44, 34, 0), b'"ab"cd', [b'ab"cd']),
    (lambda t: ref.split_record(t, 44, 34, 92), b'"a\\"b"', [b'a"b']),
    (lambda t: ref.split_record(t, 44, 34, 92), b'"a\\,b"', [b"a,b"]),
    (lambda t: ref.split_record(t, 44, 34, 92), b"a\\,b", [b"a\\", b"b"]),
    # Outside quotes the escape byte is plain for the record ends too.
    (lambda t: ref.has_open_quote(t, 34, 92), b'\\"x"', False),
    (lambda t: ref.has_open_quote(t, 34, 92), b'"x\\"', True),
    (ref.classify, b"0", ref.INT),
    (ref.classify, b"T", ref.STR),
    (ref.classify, b"-", ref.STR),
    (ref.classify, b" 2.5 ", ref.FLOAT),
    (ref.classify, b"5.", ref.FLOAT),
    (ref.classify, b"1e", ref.STR),
    (ref.classify, b"0x1A", ref.STR),
    (ref.classify, b"infinity", ref.STR),
    (ref.classify, b"Yes", ref.BOOL),
    (ref.classify, b"yEs", ref.STR),
    (ref.is_null, b"#n/a", True),
    (ref.is_null, b" NA", False),
    (ref.parse_int, b"42 ", 42),
    (ref.parse_int, b" 42", None),
    (ref.parse_int, b"-9223372036854775808", -(2**63)),
    (ref.parse_int, b"18446744073709551615", 2**64 - 1),
    (ref.parse_int, b"18446744073709551616", None),
    (ref.parse_int, b"0" * 20 + b"1", None),
    (ref.parse_real, b"1e400", None),
    (ref.parse_real, b"1e-400", None),
    (ref.parse_real, b"0e999", 0.0),
    (ref.parse_real, b"5e-324", 5e-324),
    (ref.parse_real, b"+-5", -5.0),
    (ref.parse_real, b"-.5", -0.5),
    (ref.parse_real, b"-", None),
    (ref.bool_value, b"YES", 1.0),
    (ref.bool_value, b"t", None),
    (lambda c: ref._decide(*c), (1000, 4000, 4000, 0, 0), ref.BOOL),  # 0/1 plus words
    (lambda c: ref._decide(*c), (1, 2, 1, 0, 0), ref.INT),  # 1, 2, true
    (lambda c: ref._decide(*c), (1, 1, 1, 1, 0), ref.FLOAT),  # 1, 2.5, yes
    (lambda c: ref._decide(*c), (0, 98, 0, 0, 2), ref.INT),
    (lambda c: ref._decide(*c), (0, 97, 0, 0, 3), ref.STR),
    (lambda c: ref._decide(*c), (80, 0, 0, 0, 20), ref.BOOL),
    (lambda c: ref._decide(*c), (79, 0, 0, 0, 21), ref.STR),
    (ref.sketch_estimate, {7.0, 7.0}, 1),
    (ref.sketch_estimate, set(), 0),
]


@pytest.mark.parametrize("func,arg,expected", MODEL_EXAMPLES)
def test_model_follows_documented_examples(func, arg, expected):
    got = func(arg)
    assert got == expected and type(got) is type(expected)


def test_model_chunk_plan_example():
    data = b"".join(b"x" * 9 + b"\n" for _ in range(100))
    chunks, flag = ref.plan(data, 4, 34, 0)
    assert chunks == [(0, 260), (260, 520), (520, 780), (780, 1000)] and not flag
    assert ref.plan(data[:-1] + b'"\n"\n', 4, 34, 0) == ([(0, 1003)], True)


# ---- hand-made files -----------------------------------------------------------

def after_sample(token, cells):
    return b"v\n" + (token + b"\n") * 5000 + b"".join(c + b"\n" for c in cells)


INT_EDGES = [
    b"9223372036854775807", b"-9223372036854775808", b"9223372036854775808", b"18446744073709551615",
    b"18446744073709551616", b"0" * 20 + b"1", b"42 ", b" 42", b"+7", b"-0", b"3.0", b"-", b"1e3",
]
REAL_EDGES = [
    b"12", b"1e400", b"1e-400", b"5e-324", b"-0", b"0e999", b".5", b"5.", b" 2.5 ", b"+-5", b"1.5x",
    b"0.1000000000000000055511151231257827", b"1E-3", b"2.4703282292062327e-324", b"inf", b"-.", b"1e+",
]

CASES = [
    ("quotes_and_doubled_quotes", b'a,b\n"x,y",1\n"say ""hi""",2\n"",3\nab"cd",4\n"ab"cd,5\n', {}),
    ("escape_inside_quotes", b'a,b\n"p\\"q",1\n"r\\,s",2\nt\\u,3\n"v\\\\",4\n', {"escape_char": 92}),
    ("crlf_and_cr_cr_lf", b"a,b\r\nx,1\r\ny,2\r\r\nz\r,3\r\n", {}),
    ("blank_lines", b"a,b\n\nx,1\n\n\r\ny,2\n\n", {}),
    ("blank_last_line_single_column", b"a\n1\n2\n\n", {}),
    ("multi_line_records", b'a,b\n"l1\nl2",1\n"l3\r\nl4\r\n",2\n"open,3\n', {}),
    ("utf8_mark", b"\xef\xbb\xbfa,b\n1,x\n2,caf\xc3\xa9\n", {}),
    ("no_final_newline", b"a,b\n1,2\n3,4", {}),
    ("malformed_rows", b"a,b,c\n1,2,3\n4,5\n6,7,8,9\n\n10,11,12\n,\n", {}),
    ("header_only", b"a,b\n", {}),
    ("dialect", b"a;b\n'x;y';1\n'it''s';2\n", {"delimiter": 59, "quote_char": 39}),
    ("tab_delimited", b"a\tb\n1\t\t\n2\tx\n", {"delimiter": 9}),
    ("null_texts", b"v,w\nna,1\nN/A,2\nnUlL,3\nNone,4\nNaN,5\n#n/a,6\n?,7\n,8\nNA ,9\n-nan,10\n", {}),
    # Edge cells after 5000 plain records, so that the sample has fixed the
    # column type they are parsed under.
    ("int_cells", after_sample(b"1", INT_EDGES), {}),
    ("unsigned_only", b"v\n9223372036854775808\n18446744073709551615\n", {}),
    ("sum_overflow", b"v\n9223372036854775807\n1\n-5\n", {}),
    ("sum_does_not_fit", b"v\n9223372036854775807\n-5\n6\n", {}),
    ("real_cells", after_sample(b"1.5", REAL_EDGES), {}),
    ("bool_cells", after_sample(b"yes", [b"true", b"YES", b"n", b"0", b"1", b"TrUe", b"maybe", b"t"]), {}),
    ("negative_zero_first", b"v\n-0.0\n0\n1.5\n", {}),
    ("zero_one_and_words", b"v\n0\n1\n1\ntrue\nno\n", {}),
    ("zero_one_and_float", b"v\n0\n1\n2.5\nyes\n", {}),
    ("ints_with_few_texts", b"v\n" + b"1\n" * 98 + b"x\ny\n", {}),
    ("ints_with_more_texts", b"v\n" + b"1\n" * 97 + b"x\ny\nz\n", {}),
    ("bools_with_texts", b"v\n" + b"yes\n" * 80 + b"x\n" * 20, {}),
    ("bools_below_share", b"v\n" + b"yes\n" * 79 + b"x\n" * 21, {}),
    ("all_null_column", b"a,b\n1,NA\n2,\n", {}),
    ("many_distinct_ints", b"v\n" + b"".join(b"%d\n" % i for i in range(150)), {}),
    ("texts_in_byte_order", b"v\nb\nB\n\xc3\xa9\nab\na\n", {}),
    ("sample_counts_malformed_rows", b"a,b\nNA,NA\n1,2,3\nNA,NA\n", {}),
]


@pytest.mark.parametrize("content,kwargs", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_hand_made_file(write_file, content, kwargs):
    check(write_file, content, **kwargs)


@pytest.mark.parametrize("ints,kind", [(4996, "str"), (4997, "int")])
def test_type_sample_reads_only_the_first_5000_records(write_file, ints, kind):
    # A blank line is not a record and a quoted line break does not start
    # one, so the third text is record 5000 (three texts make the column
    # str) or record 5001 (unseen: two texts leave it int).
    ints_rows = b"".join(b"%d,x\n" % i for i in range(ints))
    body = b'1,"a\nb"\n' + ints_rows + b"t1,x\nt2,x\nt3,x\n" + b"7,x\n" * 10
    model = check(write_file, b"v,w\n\n" + body)
    assert model[1][0]["type_str"] == kind


LATE_TOKENS = {"int": b"111", "float": b"1.5", "str": b"abc", "bool": b"yes"}


@pytest.mark.parametrize(
    "kinds",
    [("bool", "int"), ("int", "float"), ("str", "int"), ("int", "str"),
     ("bool", "str"), ("str", "bool")],
    ids="-".join,
)
def test_column_undecided_by_the_sample_takes_its_first_kind(write_file, capfd, monkeypatch,
                                                             kinds):
    """The sample sees only nulls in `late`, and its chunks meet values of
    different kinds first: the column takes the kind of the first value in
    the file, and every value is read under it, as in one chunk."""
    if THREADS < 2:
        pytest.skip("needs several chunks")
    short = b"".join(b"%d,NA,\n" % i for i in range(5000))
    rows = b"".join(b"%d,abc,%s\n" % (i, b"p" * 30) for i in range(1200))
    content = bytearray(b"id,late,pad\n" + short + rows)
    # Three-byte tokens keep every offset, so the chunks are known before
    # the tokens are chosen: chunk k gets kinds[k % 2] in `late`.
    chunks, flag = ref.plan(bytes(content), THREADS, 34, 0)
    assert not flag and len(chunks) > 1
    at = content.find(b",abc")
    while at >= 0:
        k = next(i for i, (s, e) in enumerate(chunks) if s <= at < e)
        content[at + 1 : at + 4] = LATE_TOKENS[kinds[k % 2]]
        at = content.find(b",abc", at + 4)
    content = bytes(content)
    monkeypatch.setenv("VORNA_VERBOSE", "1")
    model = check(write_file, content)
    assert f"{len(chunks)} threads processed" in capfd.readouterr().err
    per_chunk = [ref.TYPE_STR[t[1]] for t in model[2] if t[1]]
    assert set(per_chunk) == set(kinds)
    late = model[1][1]
    assert late["type_str"] == per_chunk[0]
    assert late["valid_count"] + late["type_mismatch_count"] == 1200
    # One chunk reads the same, in the model and in the engine.
    assert ref.model_profile(content, 1)[1] == model[1]
    monkeypatch.setenv("VORNA_THREADS", "1")
    check(write_file, content)


def test_lone_carriage_return_line_is_blank_whatever_the_plan(write_file):
    # A quoted line break makes the file one chunk; a line of only CR is
    # still a blank line, as it is in a file cut into several chunks.
    rows = b"".join(b"%d,x\n" % i for i in range(3000))
    content = b"a,b\n" + rows + b"\r\n" + b'"q\nr",1\n\r\n5,y\n'
    assert len(content) > ref.ONE_THREAD_BELOW
    model = check(write_file, content)
    assert model[1][0]["parse_error_count"] == 0
    assert model[0]["num_rows"] == 3002


# ---- random files ----------------------------------------------------------------

NULLS = ["", "na", "NA", "nA", "N/A", "n/a", "NaN", "nan", "NULL", "null", "None", "NONE", "#N/A", "#n/a",
         "?"]
INT_ODD = [
    "+7", "-0", "007", "42 ", " 42", "9223372036854775807", "-9223372036854775808",
    "9223372036854775808", "18446744073709551615", "18446744073709551616", "0" * 20 + "1", "3.0", "1e3",
]
FLOAT_ODD = [
    ".5", "5.", "1E-3", " 2.5 ", "+3.25", "-0", "-0.0", "0.0", "1e400", "1e-400", "5e-324", "12",
    "0.1000000000000000055511151231257827", "1e", "1.5x", "inf", "-.5", "+-5", "1,5",
    "9007199254740993", "12345678901234567890123",
    "1.7976931348623157e308", "1.7976931348623159e308",
    "2.4703282292062328e-324", "2.4703282292062327e-324", "1e-320", "00.000e+0001",
]
BOOL_FORMS = ["true", "True", "TRUE", "yes", "Yes", "YES", "Y", "y",
              "false", "False", "FALSE", "no", "No", "NO", "N", "n"]
BOOL_ODD = ["1", "0", "TrUe", "yEs", "maybe", "t", "2"]
TEXTS = [
    "Lisbon", "Porto", "café", "naïve", " NA", "NA ", "-nan", "inf", "0x1A", "T", "F", "a,b", "a;b",
    'say "hi"', "it's", "line1\nline2", "cr\r\nlf", "x\\y", "tab\there", "ends\\", "",
]


def random_cell(rng, flavor, noise, odd):
    roll = rng.random()
    if roll < noise:
        return rng.choice(NULLS)
    if roll < 1.5 * noise or flavor == "mixed":
        flavor = rng.choice(["int", "float", "bool", "text", "big", "zero_one"])
    if flavor == "int":
        if rng.random() < odd:
            return rng.choice(INT_ODD)
        return str(rng.randint(-1000, 1000) if rng.random() < 0.7 else rng.randint(-10**12, 10**12))
    if flavor == "big":
        return str(rng.randint(2**63, 2**64 - 1)) if rng.random() < 0.6 else str(rng.randint(0, 99))
    if flavor == "float":
        if rng.random() < odd:
            return rng.choice(FLOAT_ODD)
        x = rng.uniform(-1e4, 1e4)
        return rng.choice([f"{x:.{rng.randint(0, 6)}f}", repr(x), f"{x:e}"])
    if flavor == "bool":
        return rng.choice(BOOL_ODD if rng.random() < odd else BOOL_FORMS)
    if flavor == "zero_one":
        return rng.choice(["0", "1", "1", "0", "yes", "no", "true"])
    if flavor == "long":
        return "".join(rng.choice("ab ,\"'\\;") for _ in range(rng.randint(0, 300)))
    if rng.random() < 0.5:
        return rng.choice(TEXTS)
    return "".join(rng.choice("abcXYZ ,;'\"\n0-9.") for _ in range(rng.randint(1, 8)))


def encode_cell(rng, text, d, q, e):
    raw = text.encode()
    special = any(c in raw for c in (d, q, ord("\n"), ord("\r"))) or (e and e in raw)
    if not special and rng.random() < 0.85:
        return raw
    if rng.random() < 0.04:
        return raw  # left unquoted on purpose: the model says what that means
    body = bytearray()
    for c in raw:
        if e and c == e:
            body += bytes([e, e])
        elif c == q:
            body += bytes([e, q]) if e and rng.random() < 0.5 else bytes([q, q])
        else:
            body.append(c)
    return bytes([q]) + bytes(body) + bytes([q])


def random_file(seed):
    rng = random.Random(seed)
    d = rng.choice([44, 44, 59, 9, 124])
    q = rng.choice([34, 34, 39])
    e = rng.choice([0, 0, 92, q])  # an escape equal to the quote takes part in both roles
    ends = rng.choice([[b"\n"], [b"\r\n"], [b"\n", b"\r\n", b"\n", b"\r\r\n"]])
    n_cols = rng.randint(1, 5)
    kinds = ["int", "float", "bool", "text", "big", "zero_one", "mixed", "long"]
    flavors = [rng.choice(kinds) for _ in range(n_cols)]
    noise, odd = rng.choice([0.0, 0.02, 0.1]), rng.choice([0.01, 0.05, 0.15])
    malformed = rng.choice([0.0, 0.01, 0.05])
    # Without quoted line breaks a large file is cut into several chunks.
    line_breaks = rng.random() < 0.5
    big = seed % 6 == 0
    n_rows = rng.randint(0, 40)
    lines = [bytes([d]).join(b"c%d" % i for i in range(n_cols))]
    size = 0
    if rng.random() < 0.1:  # raw bytes: whatever the quotes and line ends make of them
        alphabet = [d, q, e or q, 10, 13, 32, ord("a"), ord("1"), ord("."), ord("-")]
        size = rng.randint(ref.ONE_THREAD_BELOW, 20000) if big else rng.randint(0, 400)
        lines.append(bytes(rng.choice(alphabet) for _ in range(size)))
    while len(lines) <= n_rows or (big and size < ref.ONE_THREAD_BELOW + 2000):
        texts = [random_cell(rng, f, noise, odd) for f in flavors]
        if not line_breaks:
            texts = [t.replace("\n", " ").replace("\r", " ") for t in texts]
        cells = [encode_cell(rng, t, d, q, e) for t in texts]
        roll = rng.random()
        if roll < malformed:
            cells = cells[:-1]
        elif roll < 2 * malformed:
            cells.append(b"7")
        elif roll < 0.02 + 2 * malformed:
            lines.append(b"")
        lines.append(bytes([d]).join(cells))
        size += len(lines[-1]) + 1
    content = b"".join(line + rng.choice(ends) for line in lines)
    tail = rng.random()
    if tail < 0.15:
        content = content[: -1 if content.endswith(b"\n") and not content.endswith(b"\r\n") else -2]
    elif tail < 0.3:
        content += rng.choice(ends)
    if rng.random() < 0.15:
        content = ref.BOM + content
    kwargs = {"delimiter": d, "quote_char": q, "escape_char": e}
    if rng.random() < 0.15:
        kwargs.update(is_sampled=True, sample_size=rng.choice([-3, 0, 1, 5, 20, 301]))
    return content, kwargs


@pytest.mark.parametrize("batch", range(8))
def test_random_files_match_the_model(tmp_path, batch):
    failures = []
    for seed in range(batch * 50, batch * 50 + 50):
        content, kwargs = random_file(seed)
        path = tmp_path / f"r{seed}.csv"
        path.write_bytes(content)
        model = ref.model_profile(content, THREADS, **kwargs)
        diff = differences(brisvel_core.profile(str(path), **kwargs), model)
        if diff:
            failures.append(f"seed {seed} {kwargs} {len(content)} bytes: " + "; ".join(diff[:6]))
    assert not failures, "\n".join(failures[:8])
