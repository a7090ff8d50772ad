"""to_pandas / to_polars, and the typed surface: stubs, py.typed, version, help."""

import importlib.metadata
import inspect
import pathlib
import pydoc
import re
import sys

import pytest

import brisvel_core
import vorna

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "sample.csv"


def _attrs(cls):
    return [k for k, v in vars(cls).items() if isinstance(v, property)]


@pytest.fixture(scope="module")
def sample():
    return vorna.profile(str(SAMPLE))


@pytest.mark.parametrize("package, method", [("pandas", "to_pandas"), ("polars", "to_polars")])
def test_frames_have_one_row_per_column(sample, package, method):
    pytest.importorskip(package)
    frame = getattr(sample, method)()
    assert frame.shape == (8, len(_attrs(brisvel_core.ColumnProfile)))
    assert list(frame.columns) == _attrs(brisvel_core.ColumnProfile)
    names = list(frame["name"])
    assert names == [c.name for c in sample.columns]
    assert list(frame["histogram_bins"])[3] is not None
    means = list(frame["mean"])
    assert means[3] == pytest.approx(sample.columns[3].mean)


@pytest.mark.parametrize("package, method", [("pandas", "to_pandas"), ("polars", "to_polars")])
def test_frames_name_the_missing_package(sample, monkeypatch, package, method):
    monkeypatch.setitem(sys.modules, package, None)  # import fails as if not installed
    with pytest.raises(ImportError, match=f"{method}\\(\\) needs {package}.*pip install {package}"):
        getattr(sample, method)()


def test_column_and_correlation_to_dict(sample):
    col = sample.columns[3]
    d = col.to_dict()
    assert list(d)[:-1] == _attrs(brisvel_core.ColumnProfile) and d["name"] == "price"
    assert sample.correlations[0].to_dict()["col_b"] == "weight_kg"


def test_version_matches_the_project():
    text = (ROOT / "pyproject.toml").read_text()
    declared = re.search(r'^version\s*=\s*"([^"]+)"', text, re.M).group(1)
    assert vorna.__version__ == importlib.metadata.version("vorna") == declared


def test_typing_markers_are_installed():
    assert (pathlib.Path(vorna.__file__).parent / "py.typed").is_file()
    stub = pathlib.Path(brisvel_core.__file__).with_name("brisvel_core.pyi")
    if not stub.is_file():
        pytest.skip(f"{stub}: the module was not built by the package build (no stub beside it)")
    text = stub.read_text()
    for line in ("class DatasetProfile:", "def mean(self) -> float: ...",
                 "def columns(self) -> list[ColumnProfile]: ...",
                 "def to_html(self, path: Union[str, os.PathLike[str], None] = None)"):
        assert line in text, line
    compile(text, str(stub), "exec")  # the stub is valid Python


def test_profile_signature_and_docstring():
    sig = inspect.signature(vorna.profile)
    doc = inspect.getdoc(vorna.profile)
    for name, param in sig.parameters.items():
        assert param.annotation is not inspect.Parameter.empty, name
        assert re.search(rf"^{name}\b|, {name}\b", doc, re.M), f"{name} is not documented"
    assert sig.return_annotation in ("DatasetProfile", brisvel_core.DatasetProfile)


def test_help_shows_property_types():
    text = pydoc.render_doc(brisvel_core.ColumnProfile, renderer=pydoc.plaintext)
    assert re.search(r"\bmean\n[ |]+\(self\) -> float", text)
    assert re.search(r"\btop_values\n[ |]+\(self\) -> list\[str\]", text)
