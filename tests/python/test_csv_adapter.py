"""CSVAdapter: text in any encoding and dialect reaches the engine as UTF-8
with the right dialect, and profiles to the statistics of the UTF-8,
comma-separated file."""

import random

import brisvel_core
import pytest

import vorna
from vorna.formats import encoding as enc
from vorna.formats import sniff
import format_fixtures as F
from format_fixtures import assert_same_stats


def _profile(path, **kw):
    return vorna.profile(str(path), show_progress=False, **kw)


@pytest.fixture
def reference(tmp_path):
    path = tmp_path / "ref.csv"
    path.write_text(F.csv_text(), encoding="utf-8")
    return _profile(path)


TEXT = F.csv_text()
# (bytes of the file, options, note expected in warnings or None)
ENCODED = {
    "latin-1-auto": (TEXT.encode("latin-1"), {}, "read as cp1252 (not UTF-8 from byte "),
    "cp1252-auto": (TEXT.replace("señor", "“señor”").encode("cp1252"), {}, "read as cp1252"),
    "latin-1-declared": (TEXT.encode("latin-1"), {"encoding": "latin-1"},
                         "read as iso8859-1 (declared)"),
    "utf-8-mark": (TEXT.encode("utf-8-sig"), {}, None),
    "utf-16-mark": (TEXT.encode("utf-16"), {}, "read as utf-16 (byte-order mark)"),
    "utf-16-be-mark": (b"\xfe\xff" + TEXT.encode("utf-16-be"), {}, "read as utf-16"),
    "utf-32-mark": (TEXT.encode("utf-32"), {}, "read as utf-32 (byte-order mark)"),
    "utf-16-le-no-mark": (TEXT.encode("utf-16-le"), {}, "read as utf-16-le (no byte-order"),
    "utf-16-declared-no-mark": (TEXT.encode("utf-16-le"), {"encoding": "utf-16"},
                                "read as utf-16-le (declared utf-16, no mark)"),
    "utf-16-declared": (TEXT.encode("utf-16"), {"encoding": "utf-16"}, "read as utf-16"),
    # Late accents: the head is ASCII, the whole file is checked.
    "latin-1-late": ((TEXT.split("\n", 1)[0] + "\n" + "plain,1,1.0,true\n" * 30000).encode()
                     + TEXT.split("\n", 1)[1].encode("latin-1"), {}, "read as cp1252"),
}


@pytest.mark.parametrize("key", ENCODED)
def test_encodings_profile_like_utf8(tmp_path, reference, key):
    data, options, note = ENCODED[key]
    path = tmp_path / "data.csv"
    path.write_bytes(data)
    got = _profile(path, **options)
    if key == "latin-1-late":
        assert got.num_rows == 30000 + len(F.ROWS)
        assert "Zoë" in got.columns[0].distinct_values
    elif key == "cp1252-auto":
        assert "“señor”" in got.columns[0].distinct_values
    else:
        assert_same_stats(got, reference)
    assert (got.file_path, got.file_name) == (str(path), "data.csv")
    if note is None:
        assert got.warnings == []
    else:
        assert [w for w in got.warnings if w.startswith(note)], got.warnings
    got.to_json()  # every name and value is readable text


@pytest.mark.parametrize("text, codec", [
    # Cyrillic and Greek words are runs of high bytes: a detector is asked.
    ("город,население\nМосква,12000000\nСанкт-Петербург,5000000\nНовосибирск,1600000\n"
     "Екатеринбург,1500000\nКазань,1300000\n", "cp1251"),
    ("πόλη,πληθυσμός\nΑθήνα,3000000\nΘεσσαλονίκη,1000000\nΠάτρα,200000\nΗράκλειο,170000\n",
     "cp1253"),
    # Western text stays cp1252 where general detectors pick cp1250 or cp1257.
    ("name,city\nseñor Núñez,São Paulo\nJosé,Málaga\nFrançois,Besançon\nJürgen,Köln\n",
     "cp1252"),
    ("nom\nça\nà côté\nnaïve\nœuvre\n", "cp1252"),
])
def test_code_page_detection(tmp_path, text, codec):
    pytest.importorskip("charset_normalizer") if codec != "cp1252" else None
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode(codec))
    got = _profile(path)
    assert any(w.startswith(f"read as {codec} ") for w in got.warnings), got.warnings
    names = [c.name for c in got.columns]
    assert names == text.split("\n", 1)[0].split(",")


def test_undefined_cp1252_bytes_are_kept_not_refused(tmp_path):
    path = tmp_path / "t.csv"
    path.write_bytes(b"a\ncaf\xe9\x81\n")  # 0x81 has no cp1252 character
    assert _profile(path).columns[0].distinct_values == ["café\x81"]


@pytest.mark.parametrize("data, options, message", [
    (b"a\ncaf\xe9\n", {"encoding": "utf-8"}, "byte 5 cannot be read as utf-8"),
    (b"a\ncaf\xe9\n", {"encoding": "ascii"}, "byte 5 cannot be read as ascii"),
    (b"\xef\xbb\xbfa\ncaf\xe9\n", {}, "begins with a UTF-8 byte-order mark but byte 8"),
    (b"\xff\xfea\x00\n\x00b", {}, "cannot be read as utf-16"),  # odd length
    (b"a\n1\n", {"encoding": "klingon"}, "unknown encoding 'klingon'"),
    (b"a\n\x81\x20\n", {"encoding": "shift_jis"}, "byte 2 cannot be read as shift_jis"),
])
def test_encoding_errors(tmp_path, data, options, message):
    path = tmp_path / "t.csv"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=message):
        _profile(path, **options)


def test_shift_jis_declared(tmp_path):
    path = tmp_path / "jp.csv"
    path.write_bytes("都市,人口\n東京,14000000\n大阪,2700000\n".encode("shift_jis"))
    got = _profile(path, encoding="shift_jis")
    assert [c.name for c in got.columns] == ["都市", "人口"]
    assert got.columns[1].exact_int_sum == 16700000


def test_transcoding_leaves_no_copy(tmp_path, monkeypatch):
    import tempfile

    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    path = tmp_path / "t.csv"
    path.write_bytes(TEXT.encode("latin-1"))
    _profile(path)
    path.write_bytes(b"a\x00\n\x00b")
    with pytest.raises(ValueError):
        _profile(path, encoding="utf-16-le")  # odd length: fails while transcoding
    assert list(scratch.iterdir()) == []


DIALECTS = {
    # name: (text, options, expected profile text as comma CSV, note piece or None)
    "semicolon": (F.csv_text(";"), {}, "delimiter ';'"),
    "tab": (F.csv_text("\t"), {}, "delimiter TAB"),
    "pipe": (F.csv_text("|"), {}, "delimiter '|'"),
    "single-quotes": (F.csv_text(",", "'"), {}, "quote \"'\""),
    "double-quotes": (F.csv_text(";", '"'), {}, "delimiter ';'"),
    "comma-default": (F.csv_text(), {}, None),
    "given-as-str": (F.csv_text(";"), {"delimiter": ";", "quote_char": '"'}, "delimiter ';'"),
    "given-as-code": (F.csv_text("\t"), {"delimiter": 9}, "delimiter TAB"),
    "tab-escape": (F.csv_text("\t"), {"delimiter": "\\t"}, "delimiter TAB"),
}


@pytest.mark.parametrize("key", DIALECTS)
def test_dialects_profile_like_comma_csv(tmp_path, reference, key):
    text, options, note = DIALECTS[key]
    path = tmp_path / "d.csv"
    path.write_text(text, encoding="utf-8")
    got = _profile(path, **options)
    assert_same_stats(got, reference)
    if note is None:
        assert got.warnings == []
    else:
        (dialect,) = [w for w in got.warnings if w.startswith("dialect: ")]
        assert note in dialect


@pytest.mark.parametrize("text, delimiter", [
    # Commas inside quoted fields do not make a comma file.
    ('a;b;c\n"x, y, z";1;2\n"p, q";3;4\n', ";"),
    # A decimal comma in a semicolon file.
    ("price;qty\n1,5;2\n2,25;3\n3,0;4\n", ";"),
    ("one column\nx\ny\n", ","),
    ("a|b\n1|2\n3|4\n", "|"),
    ("a,b\n1,2\n3\n4,5\n", ","),  # a short record does not change the choice
])
def test_sniffed_delimiter(text, delimiter):
    assert sniff.sniff_delimiter(text) == delimiter


@pytest.mark.parametrize("text, header", [
    ("name,age\nann,31\nbob,42\n", True),
    ("1,2.5,x\n2,3.5,y\n3,4.5,z\n", False),
    ("ann,31\nbob,42\ncid,7\n", False),
    ("id,flag\n1,true\n2,false\n", True),
    ("code,city\nAB12,Porto\nCD34,Faro\n", True),
    ("AB12,Porto\nCD34,Faro\nEF56,Braga\n", False),  # same lengths throughout: data
    ("city\nPorto\nFaro\n", True),  # no evidence: a header
])
def test_sniffed_header(text, header):
    assert sniff.sniff_header(text, ",", '"') is header


def test_header_forced_or_detected(tmp_path):
    path = tmp_path / "n.csv"
    path.write_text("1,2.5,x\n2,3.5,y\n3,4.5,z\n")
    detected = _profile(path)
    assert [c.name for c in detected.columns] == ["col_0", "col_1", "col_2"]
    assert detected.num_rows == 3 and detected.columns[0].exact_int_sum == 6
    assert any("no header" in w for w in detected.warnings)
    forced = _profile(path, header=True)
    assert [c.name for c in forced.columns] == ["1", "2.5", "x"] and forced.num_rows == 2
    assert [c.name for c in _profile(path, header=False).columns] == ["col_0", "col_1", "col_2"]


# First records that a count of delimiter bytes gets wrong: (file text,
# escape character, rows); the second column holds 1, 2, ...
FIRST_RECORDS = {
    "quoted delimiter": ('"x,y",1\n"p,q",2\n"r,s",3\n', 0, 3),
    "doubled quote": ('"a"",b",1\n"c",2\n', 0, 2),
    "escaped quote": ('"a\\",b",1\n"c",2\n', "\\", 2),
    "CRLF": ('"x,y",1\r\n"p,q",2\r\n', 0, 2),
    "UTF-8 mark": ('\ufeff"x,y",1\n"p,q",2\n', 0, 2),
    "empty first line": ('\n"x,y",1\n"p,q",2\n', 0, 2),
    "line break in quotes": ('"two\nlines, here",1\n"p",2\n', 0, 2),
}


@pytest.mark.parametrize("key", FIRST_RECORDS)
def test_no_header_names_follow_the_first_record(tmp_path, key):
    text, escape, rows = FIRST_RECORDS[key]
    path = tmp_path / "q.csv"
    path.write_bytes(text.encode("utf-8"))
    via_vorna = _profile(path, header=False, delimiter=",", quote_char='"', escape_char=escape)
    engine = brisvel_core.profile_with_progress(str(path), has_header=False,
                                                escape_char=ord(escape) if escape else 0)
    for got in (via_vorna, engine):
        assert [c.name for c in got.columns] == ["col_0", "col_1"]
        assert got.num_rows == rows
        assert got.columns[1].exact_int_sum == rows * (rows + 1) // 2
        assert got.columns[1].parse_error_count == 0
    assert via_vorna.file_path == str(path)


@pytest.mark.parametrize("options, exc, message", [
    ({"delimiter": ";;"}, ValueError, "delimiter must be one character"),
    ({"quote_char": "é"}, ValueError, "quote_char must be an ASCII character"),
    ({"escape_char": 1.5}, TypeError, "escape_char must be one character or its code"),
    ({"delimiter": True}, TypeError, "delimiter must be one character or its code"),
    ({"delimiter": 300}, ValueError, "delimiter must be a byte"),
    ({"header": "yes"}, TypeError, "header must be True, False or None"),
])
def test_refused_dialect_options(tmp_path, options, exc, message):
    path = tmp_path / "t.csv"
    path.write_text("a,b\n1,2\n")
    with pytest.raises(exc, match=message):
        _profile(path, **options)


@pytest.mark.parametrize("data, offset", [
    ("aéé\né".encode() + b"x\xe9y", 9),  # Latin-1 after UTF-8
    ("aéé\né".encode() + b"\xc3", 8),  # cut off at the end
    ("aéé\né".encode(), None),
    (b"ab\x80\x80\x80\x80\x80cd", 2),  # a run of continuation bytes
    (b"x" * 100 + b"\xed\xa0\x80", 100),  # a surrogate
    (b"x" * 70 + b"\xf4\x90\x80\x80", 70),  # above U+10FFFF
    (b"x" * 63 + b"\xc0\xaf", 63),  # an overlong form across a block edge
    (b"", None),
    ("é".encode() * (3 << 20) + b"\xff", 6 << 20),  # past 4 MiB
])
def test_first_invalid_utf8(tmp_path, data, offset):
    path = tmp_path / "t.csv"
    path.write_bytes(data)
    assert enc.first_invalid_utf8(str(path)) == offset


def test_utf8_check_reports_where_python_decoding_fails(tmp_path):
    # The offset goes into messages ("not UTF-8 from byte N"): it must be
    # the start Python's own decoder gives the error.
    rng = random.Random(7)
    pieces = [b"a", b",", b"\n", "é".encode(), "€".encode(), "😀".encode(), b"\x80", b"\xc3",
              b"\xe2\x82", b"\xed\xa0\x80", b"\xf0\x8f\xbf\xbf", b"\xf5", b"\xe9"]
    path = tmp_path / "r.csv"
    for _ in range(300):
        data = b"".join(rng.choice(pieces[:6]) for _ in range(rng.randrange(200)))
        if rng.random() < 0.7:
            at = rng.randrange(len(data) + 1)
            data = data[:at] + rng.choice(pieces[6:]) + data[at:]
        path.write_bytes(data)
        try:
            data.decode("utf-8")
            want = None
        except UnicodeDecodeError as exc:
            want = exc.start
        assert enc.first_invalid_utf8(str(path)) == want, data


def test_utf8_check_refuses_what_it_cannot_read(tmp_path):
    with pytest.raises(RuntimeError, match=r"Not a regular file \(a directory\): "):
        brisvel_core._utf8_prefix(str(tmp_path))
    with pytest.raises(RuntimeError, match="Cannot map file: .*missing.csv"):
        brisvel_core._utf8_prefix(str(tmp_path / "missing.csv"))


def test_cp1252_transcoding_with_and_without_c1_bytes(tmp_path, monkeypatch):
    # Blocks without 0x80-0x9F take the Latin-1 road; the rest cp1252's.
    monkeypatch.setattr(enc, "BLOCK", 8)
    text = "señor café,\u20ac 5 \u201cok\u201d\nZoë naïve,x\n" * 3
    src, out = tmp_path / "in.csv", tmp_path / "out.csv"
    src.write_bytes(text.encode("cp1252"))
    enc.transcode(str(src), str(out), "cp1252", enc._C1_HANDLER)
    assert out.read_text(encoding="utf-8") == text


def test_sampled_profile_transcodes_only_the_sampled_records(tmp_path, monkeypatch):
    # Blocks of 64 bytes: the copy stops a block past the sampled lines,
    # inside a quoted field that spans lines, and is cut back to whole
    # records before the engine reads it.
    monkeypatch.setattr(enc, "BLOCK", 64)
    read = []
    real = vorna._core.profile_with_progress

    def spy(path, *args, **kw):
        read.append(open(path, "rb").read())
        return real(path, *args, **kw)

    monkeypatch.setattr(vorna._core, "profile_with_progress", spy)
    rows = [f'{i},"señor {i}\nnaïve"' for i in range(2000)]
    path = tmp_path / "t.csv"
    path.write_bytes(("id,text\n" + "\n".join(rows) + "\n").encode("latin-1"))
    got = _profile(path, is_sampled=True, sample_size=50, encoding="latin-1")
    assert got.is_sampled and 10 < got.num_rows <= 50
    assert len(read[0]) < 1000 and read[0].endswith('naïve"\n'.encode())
    assert any("sampled from the first" in w for w in got.warnings)
    assert got.columns[1].max_str_len == len("señor 10\nnaïve".encode())  # bytes
    full = _profile(path, encoding="latin-1")  # not sampled: the whole file
    assert full.num_rows == 2000 and not any("sampled" in w for w in full.warnings)
