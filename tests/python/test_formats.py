"""Every file format vorna reads profiles to the statistics of the same
table as a UTF-8, comma-separated CSV; every way a format fails is a clear
error naming the file."""

import io
import os
import sys
import tempfile

import pytest

import vorna
from vorna.__main__ import main
import format_fixtures as F
from format_fixtures import assert_same_stats

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")


def _profile(path, **kw):
    return vorna.profile(str(path), show_progress=False, **kw)


@pytest.fixture
def reference(tmp_path):
    path = tmp_path / "ref.csv"
    path.write_text(F.csv_text(), encoding="utf-8")
    return _profile(path)


def _write_parquet(path):
    pq.write_table(F.arrow_table(), path, row_group_size=2)  # several row groups


# name, writer: every one holds the reference table. Parquet, JSON and the
# workbooks carry real types, which here are the ones the CSV is read as.
TABLE_FILES = [
    ("t.parquet", _write_parquet),
    ("t.pq", _write_parquet),
    ("t.jsonl", lambda p: open(p, "w", encoding="utf-8").write(F.json_lines())),
    ("t.ndjson", lambda p: open(p, "w", encoding="utf-8").write(F.json_lines())),
    ("t.json", lambda p: open(p, "w", encoding="utf-8").write(F.json_array())),
    ("lines.json", lambda p: open(p, "w", encoding="utf-8").write(F.json_lines())),
    ("t.xlsx", lambda p: F.write_xlsx(p, {"Data": (F.HEADER, F.ROWS)})),
    ("t.ods", lambda p: F.write_ods(p, F.HEADER, F.ROWS)),
    ("t.xls", lambda p: F.write_xls(p, F.HEADER, F.ROWS)),
    ("t.xlsb", lambda p: F.write_xlsb(p, F.HEADER, F.ROWS)),
    # Named for another format: the first bytes decide.
    ("parquet_named.csv", _write_parquet),
]


@pytest.mark.parametrize("name, write", TABLE_FILES, ids=[n for n, _ in TABLE_FILES])
def test_table_formats_match_the_csv(tmp_path, reference, name, write):
    if name.endswith((".xlsx", ".xls", ".xlsb", ".ods")):
        pytest.importorskip("fastexcel")
    writer_module = {".xls": "xlwt", ".xlsb": "pyxlsbwriter"}.get(os.path.splitext(name)[1])
    if writer_module:
        pytest.importorskip(writer_module)
    path = tmp_path / name
    write(str(path))
    got = _profile(path)
    assert_same_stats(got, reference)
    assert (got.file_path, got.file_name) == (str(path), name)


@pytest.mark.parametrize("kind", ["gz", "bz2", "xz", "zst"])
@pytest.mark.parametrize("inner", ["csv", "parquet"])
def test_compressed_files_match_the_uncompressed(tmp_path, monkeypatch, reference, kind, inner):
    if kind == "zst":
        pytest.importorskip("zstandard")
    if inner == "csv":
        data = F.csv_text(";").encode("latin-1")  # sniffing and encoding still apply
    else:
        sink = pa.BufferOutputStream()
        pq.write_table(F.arrow_table(), sink)
        data = sink.getvalue().to_pybytes()
    path = tmp_path / f"t.{inner}.{kind}"
    path.write_bytes(F.compress(kind, data))
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    got = _profile(path)
    assert_same_stats(got, reference)
    assert (got.file_path, got.file_name) == (str(path), path.name)
    assert os.listdir(scratch) == []  # no decompressed copy left behind


def test_compressed_stream_from_a_file_object(reference):
    got = vorna.profile(io.BufferedReader(io.BytesIO(F.compress("gz", F.csv_text().encode()))),
                        show_progress=False)
    assert_same_stats(got, reference)


def test_parquet_directory_is_one_data_set(tmp_path, reference):
    table = F.arrow_table()
    (tmp_path / "part").mkdir()
    pq.write_table(table.slice(0, 2), tmp_path / "part" / "a.parquet")
    pq.write_table(table.slice(2), tmp_path / "part" / "b.parquet")
    (tmp_path / "part" / "_SUCCESS").write_text("")  # writers' marker files are left out
    got = _profile(tmp_path / "part")
    assert_same_stats(got, reference)


def test_sampling_a_table_file_reads_the_first_rows(tmp_path):
    path = tmp_path / "t.parquet"
    _write_parquet(str(path))
    got = _profile(path, is_sampled=True, sample_size=3)
    assert (got.num_rows, got.is_sampled) == (3, True)


def test_nested_json_is_flattened_with_dotted_names(tmp_path):
    path = tmp_path / "n.jsonl"
    path.write_text('{"id": 1, "geo": {"lat": 1.5, "city": {"name": "Porto"}}}\n'
                    '{"id": 2, "geo": null}\n'
                    '{"id": 3, "geo": {"lat": 2.5, "city": null}}\n')
    got = _profile(path)
    assert [c.name for c in got.columns] == ["id", "geo.lat", "geo.city.name"]
    assert [c.null_count for c in got.columns] == [0, 1, 2]
    assert got.columns[1].mean == 2.0
    assert any("dotted names" in w for w in got.warnings)


def test_workbook_sheets(tmp_path):
    pytest.importorskip("fastexcel")
    path = str(tmp_path / "book.xlsx")
    F.write_xlsx(path, {"Data": (F.HEADER, F.ROWS), "Other": (["a"], [[1], [2], [3]])})
    assert _profile(path).num_cols == 4  # the first sheet by default
    by_name, by_index = _profile(path, sheet="Other"), _profile(path, sheet=1)
    assert by_name.num_rows == by_index.num_rows == 3
    assert by_name.columns[0].exact_int_sum == 6
    every = _profile(path, sheet="*")
    assert list(every) == ["Data", "Other"]
    assert [p.num_rows for p in every.values()] == [5, 3]
    assert every["Other"].warnings == ["sheet 'Other' of 2"]


def _corrupt(path, data):
    path.write_bytes(data)
    return str(path)


ERRORS = [
    # (file name, bytes, kwargs, exception, message piece)
    ("bad.parquet", b"PAR1" + b"\x00garbage" * 20 + b"PAR1", {}, Exception, None),
    ("bad.jsonl", b'{"a": 1}\n{"a": \n', {}, Exception, None),
    ("bad.json", b'[{"a": 1}, 7]', {}, ValueError, "array of objects"),
    ("bad.csv.gz", b"\x1f\x8b\x08\x00" + b"\xff" * 64, {}, RuntimeError, "cannot decompress"),
    ("bad.xlsx", b"PK\x03\x04" + b"\x00" * 64, {}, Exception, None),
    ("blob.bin", b"\x01\x02\x00\x03" * 200, {}, RuntimeError,
     "File appears to be binary (contains NULL bytes), not CSV: "),
    ("t.csv", b"a\n1\n", {"format": "yaml"}, ValueError, "unknown format 'yaml'"),
    ("t.csv", b"a\n1\n", {"format": "gz"}, ValueError, "names a compression"),
    ("t.csv", b"a\n1\n", {"sheet": "x"}, ValueError, "sheet= applies to Excel"),
]


@pytest.mark.parametrize("name, data, kwargs, exc, piece", ERRORS,
                         ids=[f"{e[0]}-{i}" for i, e in enumerate(ERRORS)])
def test_unreadable_files_are_clear_errors_naming_the_file(tmp_path, name, data, kwargs, exc,
                                                           piece):
    if name.endswith(".xlsx"):
        pytest.importorskip("fastexcel")
    path = _corrupt(tmp_path / name, data)
    with pytest.raises(exc) as info:
        _profile(path, **kwargs)
    text = str(info.value)
    if "format" not in kwargs and "sheet" not in kwargs:
        assert text.startswith(path) or text.endswith(path), text
        assert "vorna-" not in text  # never a temporary copy's name
    if piece:
        assert piece in text


@pytest.mark.parametrize("content", [None, "x.txt"])
def test_directory_without_parquet_or_csv_files(tmp_path, content):
    if content:
        (tmp_path / content).write_text("a\n1\n")
    with pytest.raises(ValueError, match="No CSV files in directory '" + str(tmp_path)):
        _profile(tmp_path)
    # Asked to read it as Parquet, the reader says what it looked for.
    with pytest.raises(RuntimeError, match="No supported file in directory: " + str(tmp_path)):
        _profile(tmp_path, format="parquet")


@pytest.mark.parametrize("module, file, writer, extra", [
    ("fastexcel", "t.xlsx", lambda p: F.write_xlsx(p, {"S": (["a"], [[1]])}), "excel"),
    ("zstandard", "t.csv.zst", lambda p: open(p, "wb").write(F.compress("zst", b"a\n1\n")),
     "compression"),
    ("pyarrow.parquet", "t.parquet", _write_parquet, "parquet"),
    ("pyarrow.json", "t.jsonl", lambda p: open(p, "w").write('{"a": 1}\n'), "json"),
])
def test_missing_reader_names_the_extra(tmp_path, monkeypatch, module, file, writer, extra):
    pytest.importorskip(module.split(".")[0])
    path = str(tmp_path / file)
    writer(path)
    monkeypatch.setitem(sys.modules, module, None)  # import now fails
    with pytest.raises(ImportError, match=rf"pip install vorna\[{extra}\]"):
        _profile(path)


def test_command_line_options(tmp_path, capsys):
    pytest.importorskip("fastexcel")
    book = str(tmp_path / "book.xlsx")
    F.write_xlsx(book, {"Data": (F.HEADER, F.ROWS), "Other": (["a"], [[1], [2]])})
    assert main([book, "--sheet", "Other", "--format", "engine-json"]) == 0
    assert '"num_rows": 2' in capsys.readouterr().out
    text = str(tmp_path / "data.txt")
    with open(text, "wb") as f:
        f.write("1;señor\n2;Zoë\n".encode("latin-1"))
    assert main([text, "--no-header", "--delimiter", "auto", "--encoding", "latin-1",
                 "--format", "table"]) == 0
    out = capsys.readouterr().out
    assert "col_1" in out and "read as iso8859-1 (declared)" in out
    assert "delimiter ';'" in out and "no header" in out
    lines = str(tmp_path / "rows.log")
    with open(lines, "w") as f:
        f.write('{"a": 1}\n{"a": 2}\n')
    assert main([lines, "--input-format", "jsonl", "--format", "engine-json"]) == 0
    assert '"num_rows": 2' in capsys.readouterr().out
    assert main([lines, "--input-format", "nope"]) == 1
    assert "unknown format 'nope'" in capsys.readouterr().err


# Broken copies of valid files: each either profiles or fails with an error
# that names the file; nothing else (no crash, no other exception type).
MUTATED = {
    "t.json": lambda: F.json_array().encode("utf-8"),
    "t.jsonl": lambda: F.json_lines().encode("utf-8"),
    "t.csv": lambda: F.csv_text(";").encode("latin-1"),
    "t.csv.gz": lambda: F.compress("gz", F.csv_text().encode()),
}


@pytest.mark.parametrize("name", MUTATED)
def test_broken_files_profile_or_name_the_file(tmp_path, name):
    import random

    rng = random.Random(14)
    good = MUTATED[name]()
    path = tmp_path / name
    for _ in range(40):
        data = bytearray(good)
        for _ in range(rng.randint(1, 3)):
            i = rng.randrange(len(data))
            data[i] = rng.choice([0, 0x22, 0x2C, 0x5B, 0x7B, 0x0A, 0xFF, rng.randrange(256)])
        if rng.random() < 0.3:
            del data[rng.randrange(len(data)):]
        path.write_bytes(bytes(data))
        try:
            _profile(path)
        except (ValueError, RuntimeError, OSError) as exc:
            assert str(path) in str(exc), (bytes(data), exc)


def test_every_sheet_of_a_workbook_from_a_stream(tmp_path):
    pytest.importorskip("fastexcel")
    path = str(tmp_path / "book.xlsx")
    F.write_xlsx(path, {"A": (["a"], [[1]]), "B": (["b"], [[2], [3]])})
    with open(path, "rb") as f:
        got = vorna.profile(io.BufferedReader(io.BytesIO(f.read())), sheet="*",
                            show_progress=False)
    assert {k: v.num_rows for k, v in got.items()} == {"A": 1, "B": 2}
    assert {v.file_name for v in got.values()} == {"<stream>"}


def test_json_columns_that_change_after_the_first_block(tmp_path, monkeypatch):
    from vorna.formats import json_lines

    monkeypatch.setattr(json_lines, "BLOCK_BYTES", 1 << 12)  # a few hundred lines a block
    path = tmp_path / "late.jsonl"
    path.write_text("".join(f'{{"a": {i}}}\n' for i in range(2000)) + '{"a": 0.5, "b": "x"}\n')
    got = _profile(path)
    assert [(c.name, c.type_str) for c in got.columns] == [("a", "float"), ("b", "str")]
    assert got.num_rows == 2001 and got.columns[1].null_count == 2000
    assert got.columns[0].mean == pytest.approx((1999 * 2000 / 2 + 0.5) / 2001)
    assert any("whole file" in w for w in got.warnings)
    path.write_text("".join(f'{{"a": {i}}}\n' for i in range(2000)) + '{"a": "text"}\n')
    with pytest.raises(ValueError, match=f"^{path}: .*changed from number to string"):
        _profile(path)  # a number and a text in one column: pyarrow refuses


def test_readers_append_notes_to_read_only_warnings(mixed):
    before = list(mixed.warnings)
    mixed._add_warnings(["read as cp1252 (declared)"])
    assert mixed.warnings == before + ["read as cp1252 (declared)"]
    with pytest.raises(AttributeError):
        mixed.warnings = []
    with pytest.raises(TypeError):  # a list of str only
        mixed._add_warnings([1])
