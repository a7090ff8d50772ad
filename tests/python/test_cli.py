"""`python -m vorna` and the shipped sample."""

import json
import pathlib
import subprocess
import sys

import pytest

import vorna

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "sample.csv"
WIDE = ",".join(f"c{j}" for j in range(51)) + "\n" + "".join(
    ",".join(str(i * (j + 1)) for j in range(51)) + "\n" for i in range(1, 4))


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "vorna", *map(str, args)],
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)


def test_sample_report():
    done = run_cli(SAMPLE)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert (report["file_name"], report["num_rows"], report["num_cols"]) == ("sample.csv", 300, 8)
    types = {c["name"]: c["type"] for c in report["columns"]}
    assert types == {"order_id": "int", "city": "str", "plan": "str", "price": "float",
                     "weight_kg": "float", "quantity": "int", "is_member": "bool",
                     "rating": "int"}
    by_name = {c["name"]: c for c in report["columns"]}
    assert all(c["parse_error_count"] == 1 for c in report["columns"])  # the malformed record
    assert by_name["quantity"]["type_mismatch_count"] == 1
    assert by_name["price"]["null_count"] > 0 and by_name["rating"]["null_count"] > 0
    assert by_name["plan"]["top_values"] == ["basic", "plus", "pro", "team, annual"]
    assert [(c["col_a"], c["col_b"]) for c in report["correlations"]] == [("price", "weight_kg")]


@pytest.mark.parametrize(
    "content, args, check",
    [
        ("a;b\n1;2\n", ["--delimiter", ";"], lambda r: r["num_cols"] == 2),
        ("a\tb\n1\t2\n", ["--delimiter", "\\t"], lambda r: r["num_cols"] == 2),
        ("a,b\n" + "1,2\n" * 50, ["--sample", "10"],
         lambda r: r["is_sampled"] is True and r["num_rows"] == 10),
        # 51 numeric columns are skipped unless correlation is forced
        (WIDE, ["--correlate"],
         lambda r: r["correlation_skipped"] is False and len(r["correlations"]) > 0),
    ],
    ids=["delimiter", "tab", "sample", "correlate"],
)
def test_options(tmp_path, content, args, check):
    path = tmp_path / "in.csv"
    path.write_text(content)
    done = run_cli(path, *args)
    assert done.returncode == 0, done.stderr
    assert check(json.loads(done.stdout))


@pytest.mark.parametrize(
    "args, message",
    [
        (["{tmp}/missing.csv"], "Cannot open file: '{tmp}/missing.csv'"),
        (["{tmp}/in.csv", "--encoding", "utf-16"],
         "UTF-16 input must be normalized by CSVAdapter before native profiling"),
        (["{tmp}/latin1.csv"], "{tmp}/latin1.csv: the report holds text that is not UTF-8"),
    ],
    ids=["missing-file", "utf-16", "latin-1"],
)
def test_failures_exit_1_with_message_only(tmp_path, args, message):
    (tmp_path / "in.csv").write_text("a\n1\n")
    (tmp_path / "latin1.csv").write_bytes(b"id,name\n1,caf\xe9\n")
    done = run_cli(*[a.format(tmp=tmp_path) for a in args])
    assert done.returncode == 1
    assert done.stdout == ""
    assert message.format(tmp=tmp_path) in done.stderr
    assert "Traceback" not in done.stderr


def test_package_profile_accepts_paths():
    by_str = vorna.profile(str(SAMPLE))
    by_path = vorna.profile(SAMPLE, show_progress=False)
    assert (by_str.num_rows, by_path.num_rows) == (300, 300)
    assert isinstance(by_path, vorna.DatasetProfile)
    with pytest.raises(TypeError):
        vorna.profile(42)


def test_shipped_sample_matches_its_generator(tmp_path):
    out = tmp_path / "sample.csv"
    subprocess.run([sys.executable, str(ROOT / "examples" / "make_sample.py"), str(out)],
                   check=True, timeout=60)
    assert out.read_bytes() == SAMPLE.read_bytes()
