"""`python -m vorna` and the shipped sample."""

import json
import pathlib
import re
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
    # Piped, the command prints the complete, versioned JSON.
    done = run_cli(SAMPLE)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert (report["schema"], report["vorna_version"]) == ("vorna.profile", vorna.__version__)
    assert (report["file_name"], report["num_rows"], report["num_cols"]) == ("sample.csv", 300, 8)
    types = {c["name"]: c["type_str"] for c in report["columns"]}
    assert types == {"order_id": "int", "city": "str", "plan": "str", "price": "float",
                     "weight_kg": "float", "quantity": "int", "is_member": "bool",
                     "rating": "int"}
    by_name = {c["name"]: c for c in report["columns"]}
    assert all(c["parse_error_count"] == 1 for c in report["columns"])  # the malformed record
    assert by_name["quantity"]["type_mismatch_count"] == 1
    assert by_name["price"]["null_count"] > 0 and by_name["rating"]["null_count"] > 0
    assert by_name["plan"]["top_values"] == ["basic", "plus", "pro", "team, annual"]
    assert [(c["col_a"], c["col_b"]) for c in report["correlations"]] == [("price", "weight_kg")]


def test_engine_json_is_the_fixed_layout():
    done = run_cli(SAMPLE, "--format", "engine-json")
    assert done.returncode == 0, done.stderr
    expected = vorna.profile(str(SAMPLE)).to_json()
    # Byte for byte but for the timing line.
    strip = lambda text: [l for l in text.splitlines() if '"scan_time_ms"' not in l]  # noqa: E731
    assert strip(done.stdout) == strip(expected)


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
        (["{tmp}/in.csv", "--encoding", "utf-99"], "unknown encoding 'utf-99'"),
        (["{tmp}/latin1.csv", "--encoding", "utf-8"],
         "{tmp}/latin1.csv: byte 13 cannot be read as utf-8"),
    ],
    ids=["missing-file", "unknown-encoding", "latin-1-declared-utf-8"],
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


def test_html_output_file(tmp_path):
    out = tmp_path / "report.html"
    done = run_cli(SAMPLE, "--format", "html", "-o", out)
    assert (done.returncode, done.stdout) == (0, ""), done.stderr
    page = out.read_text(encoding="utf-8")
    assert page.startswith("<!DOCTYPE html>") and "weight_kg" in page


def test_unwritable_output_names_the_file(tmp_path):
    target = tmp_path / "no-such-dir" / "report.html"
    done = run_cli(SAMPLE, "--format", "html", "-o", target)
    assert done.returncode == 1
    assert f"{target}: cannot write the report" in done.stderr


def test_version():
    done = run_cli("--version")
    assert (done.returncode, done.stdout.strip()) == (0, f"vorna {vorna.__version__}")


def test_table_format_when_piped():
    done = run_cli(SAMPLE, "--format", "table")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("sample.csv  300 rows × 8 columns")
    header = next(l for l in lines if l.lstrip().startswith("column"))
    for title in ("kind", "nulls", "distinct", "mean", "median", "min", "max", "histogram"):
        assert title in header
    price = next(l for l in lines if l.startswith("price "))
    assert "float" in price and "5.04" in price and "249.36" in price
    assert any(ch in price for ch in "▁▂▃▄▅▆▇█")  # the sparkline
    assert "\x1b[" not in done.stdout  # no colour into a pipe


def _run_in_terminal(args, env_extra):
    """Run the command with a pseudo-terminal as standard output."""
    pty = pytest.importorskip("pty")
    import os

    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "FORCE_COLOR")}
    env.update(env_extra, COLUMNS="120", TERM="xterm-256color")
    leader, follower = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-m", "vorna", *map(str, args)], stdout=follower,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
    os.close(follower)
    chunks = []
    while True:
        try:
            data = os.read(leader, 65536)
        except OSError:  # the terminal closed
            break
        if not data:
            break
        chunks.append(data)
    os.close(leader)
    assert proc.wait(timeout=120) == 0, proc.stderr.read()
    proc.stderr.close()
    return b"".join(chunks).decode("utf-8")


@pytest.mark.parametrize("env, coloured", [({}, True), ({"NO_COLOR": "1"}, False)],
                         ids=["colour", "NO_COLOR"])
def test_terminal_gets_the_table(env, coloured):
    out = _run_in_terminal([SAMPLE], env)
    assert "300 rows × 8 columns" in out and "histogram" in out
    assert '"schema"' not in out
    # NO_COLOR removes colours; bold is not a colour and may stay.
    params = [int(x) for seq in re.findall(r"\x1b\[([0-9;]*)m", out) for x in seq.split(";") if x]
    assert any(30 <= x <= 38 or 90 <= x <= 97 for x in params) == coloured
