"""The complete, versioned JSON: schema, attribute coverage, caps, NaN, golden."""

import json
import math
import os
import pathlib

import pytest

jsonschema = pytest.importorskip("jsonschema")

import brisvel_core  # noqa: E402
import vorna  # noqa: E402
from vorna import report_dict  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
GOLDEN = pathlib.Path(__file__).parent / "golden" / "sample_profile.json"


def _schema():
    with open(report_dict.SCHEMA_PATH, encoding="utf-8") as f:
        return json.load(f)


def _validate(doc):
    jsonschema.Draft202012Validator(_schema()).validate(doc)


def _properties(cls):
    return [k for k, v in vars(cls).items() if isinstance(v, property)]


@pytest.fixture
def sample(monkeypatch):
    # A relative path, so file_path does not depend on the checkout's place.
    monkeypatch.chdir(ROOT)
    return vorna.profile("examples/sample.csv", correlate=True)


def test_schema_ships_in_the_package():
    assert pathlib.Path(report_dict.SCHEMA_PATH).is_file()
    assert pathlib.Path(report_dict.SCHEMA_PATH).is_relative_to(pathlib.Path(vorna.__file__).parent)
    jsonschema.Draft202012Validator.check_schema(_schema())


def test_every_attribute_under_its_own_name(sample):
    doc = json.loads(vorna.to_json(sample))
    _validate(doc)
    assert (doc["schema"], doc["schema_version"], doc["vorna_version"]) == (
        "vorna.profile", 1, vorna.__version__)
    dataset_attrs = [a for a in _properties(brisvel_core.DatasetProfile)]
    assert set(dataset_attrs) <= set(doc)
    columns = sample.columns
    for col, out in zip(columns, doc["columns"]):
        for attr in _properties(brisvel_core.ColumnProfile):
            # Pairs become lists and quantile levels texts, as JSON has them.
            want = json.loads(json.dumps(getattr(col, attr)))
            assert out[attr] == want, attr  # the sample has no NaN and no long list
    assert doc["correlations"] == [
        {a: getattr(c, a) for a in _properties(brisvel_core.CorrelationResult)}
        for c in sample.correlations]
    assert doc == sample.to_dict()


def test_engine_layout_is_kept(sample):
    # to_json stays the engine's fixed layout: short keys, `std`, no schema.
    engine = json.loads(sample.to_json())
    assert "schema" not in engine and "std" in engine["columns"][0]
    assert list(engine) == ["file_name", "file_path", "num_rows", "num_cols", "num_numeric",
                            "num_string", "overall_null_pct", "total_null_cells", "total_cells",
                            "scan_time_ms", "is_sampled", "correlation_skipped", "columns",
                            "correlations"]


def test_long_lists_are_capped_with_the_cap_recorded(tmp_path):
    path = tmp_path / "wide_values.csv"
    path.write_text("word,n\n" + "".join(f"w{i:03d},{i}\n" for i in range(150)))
    p = vorna.profile(str(path))
    doc = p.to_dict()
    _validate(doc)
    word, n = doc["columns"]
    assert doc["list_cap"] == 100
    assert len(word["top_values"]) == 100 and word["top_values"][0] == "w000"
    assert word["truncated"] == {"top_values": 150, "distinct_values": 150}
    assert n["truncated"] == {}  # the engine keeps 100 numeric values itself
    assert n["unique_exact"] == 150
    uncapped = p.to_dict(cap=None)
    assert len(uncapped["columns"][0]["top_values"]) == 150
    assert uncapped["columns"][0]["truncated"] == {}


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_non_finite_floats_become_null(sample, value):
    col = sample.columns[3]
    col.kurtosis = value
    col.null_pct = value
    sample.scan_time_ms = value
    text = vorna.to_json(sample)
    doc = json.loads(text)  # strict JSON: json.loads would accept NaN, so check the text too
    assert "NaN" not in text and "Infinity" not in text
    assert doc["scan_time_ms"] is None
    assert doc["columns"][3]["kurtosis"] is None and doc["columns"][3]["null_pct"] is None
    _validate(doc)


def test_profile_without_rows_validates(tmp_path):
    path = tmp_path / "empty.csv"
    path.write_text("a,b,c\n")
    doc = vorna.profile(str(path)).to_dict()
    _validate(doc)
    assert doc["num_rows"] == 0 and [c["unique_exact"] for c in doc["columns"]] == [-1] * 3


def _normalised(doc):
    """The golden leaves out what depends on the run: timing and version."""
    doc = json.loads(json.dumps(doc))
    doc["scan_time_ms"] = 0.0
    doc["vorna_version"] = "VERSION"

    def rounded(x):
        if isinstance(x, float):
            return float(f"{x:.12g}")
        if isinstance(x, list):
            return [rounded(v) for v in x]
        if isinstance(x, dict):
            return {k: rounded(v) for k, v in x.items()}
        return x

    return rounded(doc)


def test_sample_matches_golden(sample):
    got = _normalised(sample.to_dict())
    if os.environ.get("VORNA_UPDATE_GOLDEN") == "1":
        GOLDEN.write_text(json.dumps(got, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    want = json.loads(GOLDEN.read_text(encoding="utf-8"))
    _validate(want)
    assert got == want
