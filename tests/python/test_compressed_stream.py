"""Compressed CSV read while it is decompressed: blocks cut at record ends,
profiled and merged, give the plain file's statistics; text the stream
cannot read exactly goes through a decompressed copy instead."""

import random

import pytest

import brisvel_core
import vorna
import format_fixtures as F
from format_fixtures import assert_same_stats
from vorna.formats import compressed, compressed_stream


def _profile(path, **kw):
    return vorna.profile(str(path), show_progress=False, **kw)


def _table(rows=400, seed=5, delimiter=","):
    """Quoted fields that hold line feeds, delimiters and doubled quotes,
    so that many block ends fall inside quotes. Fewer rows than the value
    sample behind the histogram holds, so that histograms agree too."""
    rng = random.Random(seed)
    words = ["plain", 'say ""hi""', "two\nlines", f"a{delimiter}b", "", "x\n\n\"\"y"]
    out = [delimiter.join(["id", "n", "x", "text", "flag"])]
    for i in range(rows):
        text = rng.choice(words)
        out.append(delimiter.join([
            str(i), str(rng.randint(-10**12, 10**12)), repr(rng.uniform(-1e3, 1e3)),
            f'"{text}"' if text else "", rng.choice(["true", "false", ""])]))
    return ("\n".join(out) + "\n").encode()


@pytest.fixture
def small_blocks(monkeypatch):
    """Blocks of a few hundred bytes, and a first block of a few lines; a
    spy on the copy road, which must stay unused."""
    monkeypatch.setattr(compressed_stream, "BLOCK", 777)
    monkeypatch.setattr(compressed_stream, "FIRST_BLOCK", 500)
    monkeypatch.setattr(compressed_stream, "_READ_PIECE", 100)
    monkeypatch.setattr(compressed_stream, "_FIRST_BLOCK_LINES", 3)
    copies = []
    real = compressed.decompressed_copy

    def spy(*args):
        copies.append(args)
        return real(*args)

    monkeypatch.setattr(compressed, "decompressed_copy", spy)
    return copies


@pytest.mark.parametrize("kind", ["gz", "bz2", "xz", "zst"])
@pytest.mark.parametrize("header", [True, False])
def test_blocks_merge_to_the_plain_profile(tmp_path, small_blocks, kind, header):
    if kind == "zst":
        pytest.importorskip("zstandard")
    data = _table()
    if not header:
        data = data.split(b"\n", 1)[1]
    plain = tmp_path / "t.csv"
    plain.write_bytes(data)
    packed = tmp_path / f"t.csv.{kind}"
    packed.write_bytes(F.compress(kind, data))
    want = _profile(plain, header=header)
    got = _profile(packed, header=header)
    assert small_blocks == []  # read as a stream, not through a copy
    assert_same_stats(got, want)
    assert [c.name for c in got.columns] == [c.name for c in want.columns]
    assert got.warnings == want.warnings
    assert (got.file_path, got.file_name) == (str(packed), packed.name)


@pytest.mark.parametrize("data", [
    b"a,b\n1,2",                       # no line feed at the end
    b"a,b\n",                          # a header alone
    b'a,b\n1,"x\n' + b"y" * 3000 + b'"\n2,z\n',  # one record longer than a block
], ids=["no-final-feed", "header-only", "long-record"])
def test_short_and_long_records(tmp_path, small_blocks, data):
    plain = tmp_path / "t.csv"
    plain.write_bytes(data)
    packed = tmp_path / "t.csv.gz"
    packed.write_bytes(F.compress("gz", data))
    assert_same_stats(_profile(packed), _profile(plain))


@pytest.mark.parametrize("case, data, kw", [
    # Not UTF-8 only after the first block: the stream stops and the copy
    # road reads the file as cp1252, as it reads the plain file.
    ("late Latin-1", _table() + "ação,1,1.5,x,true\n".encode("latin-1"), {}),
    ("declared encoding", F.csv_text().encode("cp1252"), {"encoding": "cp1252"}),
    ("byte-order mark", b"\xef\xbb\xbf" + _table(), {}),
    ("escape character", _table(), {"escape_char": "\\"}),
    # A column empty in the type sample, then numbers, then text: its kind
    # is settled by reading parts of the file again.
    ("late kind", ("a,b\n" + "".join(f"{i},\n" for i in range(150))
                   + "".join(f"{i},{i}\n" for i in range(150))
                   + "".join(f"{i},x{i}\n" for i in range(150))).encode(), {}),
])
def test_text_the_stream_leaves_to_a_copy(tmp_path, small_blocks, case, data, kw):
    plain = tmp_path / "t.csv"
    plain.write_bytes(data)
    packed = tmp_path / "t.csv.gz"
    packed.write_bytes(F.compress("gz", data))
    want = _profile(plain, **kw)
    got = _profile(packed, **kw)
    assert len(small_blocks) == 1
    assert_same_stats(got, want)
    assert got.warnings == want.warnings


def test_sampled_stream_stops_after_the_sample(tmp_path, small_blocks):
    data = _table(rows=3000)
    packed = tmp_path / "t.csv.gz"
    packed.write_bytes(F.compress("gz", data))
    got = _profile(packed, is_sampled=True, sample_size=300)
    assert got.is_sampled
    assert 300 <= got.num_rows < 1000
    assert got.columns[0].val_min == 0  # the first rows


def test_corrupt_stream_names_the_file(tmp_path, small_blocks):
    data = F.compress("gz", _table())
    packed = tmp_path / "t.csv.gz"
    packed.write_bytes(data[: len(data) // 2])  # cut off inside a later block
    with pytest.raises(RuntimeError, match=f"^{packed}: cannot decompress"):
        _profile(packed)


@pytest.mark.parametrize("text, quote, cut", [
    (b"a\nb\nc", b'"', 4),
    (b'a\n"b\nc', b'"', 2),            # the last feed is inside quotes
    (b'a\n"b""\nc"\nd', b'"', 10),     # doubled quotes inside a field
    (b'"a\nb', b'"', 0),               # no feed outside quotes
    (b'"a\nb', None, 3),               # quotes not read
    (b"", b'"', 0),
])
def test_record_cut(text, quote, cut):
    assert compressed_stream.record_cut(text, quote) == cut


@pytest.mark.parametrize("data", [b"", b"abc\n", "é\n".encode(), b"\xe9\n", b"ab\xc3"])
def test_utf8_check_of_a_buffer_matches_the_file_check(tmp_path, data):
    path = tmp_path / "t.txt"
    path.write_bytes(data)
    assert brisvel_core._utf8_prefix_buffer(bytearray(data)) == brisvel_core._utf8_prefix(
        str(path))
