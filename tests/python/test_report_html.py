"""The HTML report and the notebook views: escaping, self-containment,
alerts, sections present only with their data, wide files."""

import html.parser
import pathlib
import re

import pytest

import vorna
from vorna import report_html

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "sample.csv"

NASTY_NAME = "<script>alert(1)</script>"
NASTY_VALUE = 'he said "hi" & <b>bye</b>'

# One column per alert, and one record with a field too many. Column kinds
# are fixed from the first 5000 records, so the stray "x" comes after them.
ALERTS_CSV = (
    f"id,all_null,const,mostly_null,mixed_int,skewed,{NASTY_NAME}\n"
    + "".join(
        f'{i},,7,{(5 + i % 2) if i < 5 else ""},{"x" if i == 5050 else i % 4},'
        f'{ {19: 10**6, 18: 1000}.get(i, 1)},"{NASTY_VALUE.replace(chr(34), chr(34) * 2) if i % 2 else "a"}"\n'
        for i in range(5100))
    + "20,,7,,1,1,a,extra\n"
)


class Page(html.parser.HTMLParser):
    """Tags, attributes, script bodies and visible text of a page."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags, self.scripts, self.text = [], [], []
        self._in_script = False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        self._in_script = tag == "script"
        if self._in_script:
            self.scripts.append("")

    def handle_endtag(self, tag):
        if tag == "script":
            self._in_script = False

    def handle_data(self, data):
        if self._in_script:
            self.scripts[-1] += data
        else:
            self.text.append(data)

    def all(self, tag, **attrs):
        return [a for t, a in self.tags if t == tag
                and all(a.get(k) == v for k, v in attrs.items())]

    @property
    def visible(self):
        return "".join(self.text)


@pytest.fixture(scope="module")
def alerts_profile(tmp_path_factory):
    path = tmp_path_factory.mktemp("alerts") / "alerts.csv"
    path.write_text(ALERTS_CSV, encoding="utf-8")
    return vorna.profile(str(path))


@pytest.fixture(scope="module")
def sample_page():
    return vorna.profile(str(SAMPLE)).to_html()


def test_names_and_values_render_as_text(alerts_profile):
    text = alerts_profile.to_html()
    page = Page(text)
    assert len(page.scripts) == 1 and "alert(1)" not in page.scripts[0]
    assert NASTY_NAME in page.visible and NASTY_VALUE in page.visible
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in text
    for view in (alerts_profile._repr_html_(), alerts_profile.columns[6]._repr_html_()):
        nb = Page(view)
        assert not nb.scripts and NASTY_NAME in nb.visible


def test_page_is_self_contained(sample_page):
    page = Page(sample_page)
    assert not page.all("link") and not page.all("img") and not page.all("iframe")
    for tag, attrs in page.tags:
        assert "src" not in attrs, tag
        assert attrs.get("href", "#").startswith("#"), attrs
    # the only URL is the SVG namespace name, which is never fetched
    urls = set(re.findall(r"https?://[^\s\"'<>)]+", sample_page))
    assert urls == {"http://www.w3.org/2000/svg"}
    assert "url(" not in sample_page and "@import" not in sample_page


@pytest.mark.parametrize(
    "column, kinds",
    [
        ("id", {"id_like"}),
        ("all_null", {"all_null"}),
        ("const", {"constant"}),
        ("mostly_null", {"high_nulls"}),
        ("mixed_int", {"type_mismatch", "zeros"}),  # i % 4: a quarter are 0
        ("skewed", {"skewed"}),
        (NASTY_NAME, set()),
    ],
)
def test_alerts_per_column(alerts_profile, column, kinds):
    from vorna.summary import view_profile

    pv = view_profile(alerts_profile)
    got = {a.kind for a in pv.alerts if a.column == column}
    assert got == kinds
    assert [a.kind for a in pv.dataset_alerts] == ["malformed"]


def test_sample_report_sections(sample_page):
    page = Page(sample_page)
    text = page.visible
    for words in ("Overview", "Alerts", "Columns", "Correlations", "300", "11.9 KB",
                  "strongly correlated", "Length (bytes)"):
        assert words in text, words
    # one histogram per int/float column with values: order_id, price, weight_kg, quantity, rating
    assert len(page.all("svg", **{"class": "histogram"})) == 5
    # the index links to a card for every column, and every card is open (few columns)
    links = [a["href"] for a in page.all("a", **{"class": "idx"})]
    cards = page.all("details", **{"class": "card"})
    assert links == [f"#{c['id']}" for c in cards] and len(cards) == 8
    assert all("open" in c for c in cards)
    # distinct values are labelled as what they are, beside the frequent values
    assert "in byte order, not by frequency" in text and "Most frequent values" in text
    assert "Quantiles" in text and "approximate" not in text
    # the heatmap holds the reported pair
    heat = sample_page[sample_page.index('class="heat"'):]
    assert "price" in heat and "weight_kg" in heat and "0.98" in heat


class WithPeerStatistics:
    """A column as a later engine reports it: frequent values, quantiles, zeros."""

    def __init__(self, column):
        self._column = column
        self.frequent_values = [("12", 31), ("7", 12), ('a "b" & c', 3)]
        self.quantiles = {0.25: 10.0, 0.5: 20.0, 0.75: 30.0}
        self.zero_count = 40
        self.negative_count = 2

    def __getattr__(self, name):
        return getattr(self._column, name)


class WithoutPeerStatistics:
    """A column as an engine without these statistics reports it."""

    _ABSENT = ("frequent_values", "quantiles", "zero_count", "negative_count")

    def __init__(self, column):
        self._column = column

    def __getattr__(self, name):
        if name in self._ABSENT:
            raise AttributeError(name)
        return getattr(self._column, name)


def test_optional_sections_appear_with_their_data():
    col = vorna.profile(str(SAMPLE)).columns[5]  # quantity
    plain = Page(report_html.column_repr_html(WithoutPeerStatistics(col))).visible
    rich = Page(report_html.column_repr_html(WithPeerStatistics(col))).visible
    engine = Page(report_html.column_repr_html(col)).visible
    assert "Most frequent values" in engine and "Quantiles" in engine and "zeros" in engine
    for absent in ("Most frequent values", "Quantiles", "zeros", "negative"):
        assert absent not in plain
    assert "Most frequent values" in rich and 'a "b" & c' in rich and "31" in rich
    assert "Quantiles" in rich and "25%" in rich and "75%" in rich
    assert "zeros" in rich and "negative" in rich


class _Pair:
    def __init__(self, value, count):
        self.value, self.count = value, count


class _Attrs:
    def __init__(self, **attrs):
        self.__dict__.update(attrs)


@pytest.mark.parametrize(
    "attrs",
    [
        {"frequent_values": {"x": 5, "y": 2}},
        {"frequent_values": [("x", 5), ("y", 2)]},
        {"frequent_values": [_Pair("x", 5), _Pair("y", 2)]},
        {"frequent_values": ["x", "y"], "frequent_counts": [5, 2]},
    ],
    ids=["dict", "pairs", "records", "two-lists"],
)
def test_frequent_value_shapes(attrs):
    from vorna.summary import frequent_values

    assert frequent_values(_Attrs(**attrs)) == [("x", 5), ("y", 2)]


@pytest.mark.parametrize(
    "attrs, labels",
    [
        ({"quantiles": {0.25: 1.0, 0.5: 2.0}}, ["25%", "50%"]),
        ({"quantiles": [("p25", 1.0), ("p50", 2.0)]}, ["p25", "p50"]),
        ({"quantiles": [1.0, 2.0], "quantile_levels": [0.25, 0.5]}, ["25%", "50%"]),
        ({"quantiles": [1.0, 2.0]}, ["q1", "q2"]),
    ],
    ids=["dict", "pairs", "values-with-levels", "bare-values"],
)
def test_quantile_shapes(attrs, labels):
    from vorna.summary import quantiles

    assert quantiles(_Attrs(**attrs)) == list(zip(labels, [1.0, 2.0]))


def test_to_html_writes_a_file_or_returns_text(tmp_path):
    p = vorna.profile(str(SAMPLE))
    target = tmp_path / "r.html"
    assert p.to_html(target) is None
    written = target.read_text(encoding="utf-8")
    assert written.startswith("<!DOCTYPE html>") and written.rstrip().endswith("</html>")
    with pytest.raises(OSError, match=re.escape(str(tmp_path / "missing" / "r.html"))):
        p.to_html(tmp_path / "missing" / "r.html")


def test_wide_file_stays_usable(tmp_path):
    path = tmp_path / "wide.csv"
    ncols = 1000
    header = ",".join(f"c{j}" if j % 2 else f"s{j}" for j in range(ncols))
    rows = "".join(",".join(str(i * j) if j % 2 else f"t{i}" for j in range(ncols)) + "\n"
                   for i in range(5))
    path.write_text(header + "\n" + rows)
    p = vorna.profile(str(path))
    page = Page(p.to_html())
    cards = page.all("details", **{"class": "card"})
    assert len(cards) == ncols and not any("open" in c for c in cards)
    ids = {c["id"] for c in cards}
    links = [a["href"][1:] for a in page.all("a", **{"class": "idx"})]
    assert len(links) == ncols and set(links) == ids
    # alert links point at cards too
    assert {a["href"][1:] for a in page.all("a", **{"class": "aname"})} <= ids
    assert len(page.all("svg", **{"class": "histogram"})) == ncols // 2  # the int columns


def test_notebook_views():
    p = vorna.profile(str(SAMPLE))
    page = Page(p._repr_html_())
    rows = [a for t, a in page.tags if t == "tr"]
    assert len(rows) == 1 + 8
    assert len(page.all("svg", **{"class": "spark"})) == 5
    assert "type mismatch" in page.visible and "sample.csv" in page.visible
    col = Page(p.columns[3]._repr_html_())
    assert "price" in col.visible and len(col.all("svg", **{"class": "histogram"})) == 1
