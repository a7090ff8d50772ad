"""ISO dates and times as datetime columns: the CSV grammar at column level,
the same statistics from CSV and Arrow, partials, and the switch that keeps
the old typing."""
import datetime as dt
import subprocess
import sys

import pytest

import brisvel_core
import vorna

pa = pytest.importorskip("pyarrow")

EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)


def micros(t):
    d = t - EPOCH
    return (d.days * 86400 + d.seconds) * 1_000_000 + d.microseconds


def column(profile, name):
    return next(c for c in profile.columns if c.name == name)


# (cells of one column, type, valid, mismatches, unit, min_text, max_text, range_text)
COLUMN_CASES = [
    (["2024-01-31", "2024-02-29", "2023-12-01"], "datetime", 3, 0, "date",
     "2023-12-01", "2024-02-29", "P90D"),
    # An impossible day among dates is a mismatch, not a text.
    (["2024-01-31"] * 60 + ["2024-02-30"], "datetime", 60, 1, "date",
     "2024-01-31", "2024-01-31", "PT0S"),
    # One time of day makes the column a timestamp one; offsets move to UTC.
    (["2024-03-10", "2024-03-10T12:00+02:00", "2024-03-10 23:59:59.9999999"], "datetime",
     3, 0, "timestamp", "2024-03-10T00:00:00", "2024-03-10T23:59:59.999999",
     "PT23H59M59.999999S"),
    (["0001-01-01", "9999-12-31"], "datetime", 2, 0, "date", "0001-01-01", "9999-12-31",
     "P3652058D"),
    # Mostly texts: a text column, the dates among them are texts too.
    (["2024-01-01", "soon", "later", "never"], "str", 4, 0, None, None, None, None),
    (["2024-13-01", "2024-00-01"], "str", 2, 0, None, None, None, None),
]


@pytest.mark.parametrize("cells,kind,valid,mismatch,unit,lo,hi,span", COLUMN_CASES)
def test_csv_date_columns(write_file, cells, kind, valid, mismatch, unit, lo, hi, span):
    path = write_file("d.csv", "when\n" + "\n".join(cells) + "\n")
    c = brisvel_core.profile(path, detect_dates=True).columns[0]
    assert (c.type_str, c.valid_count, c.type_mismatch_count) == (kind, valid, mismatch)
    assert (c.datetime_unit, c.min_text, c.max_text, c.range_text) == (unit, lo, hi, span)
    if kind == "datetime":
        assert c.timezone is None
        assert c.top_values == sorted({v for v in c.top_values})
        assert c.top_values[0] == lo and c.top_values[-1] == hi


def test_dates_off_keeps_the_old_typing(write_file):
    path = write_file("d.csv", "when,n\n2024-01-31,1\n2024-02-29,2\n")
    for p in (brisvel_core.profile(path), vorna.profile(path, detect_dates=False,
                                                        show_progress=False)):
        c = p.columns[0]
        assert c.type_str == "str"
        assert (c.datetime_unit, c.min_text, c.max_text) == (None, None, None)
        assert c.top_values == ["2024-01-31", "2024-02-29"]
    assert vorna.profile(path, show_progress=False).columns[0].type_str == "datetime"


def test_datetime_values_are_counted_but_never_correlated(write_file):
    days = [dt.date(2020, 1, 1) + dt.timedelta(days=i) for i in range(200)]
    text = "when,n\n" + "".join(f"{d.isoformat()},{i}\n" for i, d in enumerate(days))
    p = brisvel_core.profile(write_file("d.csv", text), detect_dates=True)
    when = column(p, "when")
    assert (when.type_str, p.num_string, p.num_numeric) == ("datetime", 1, 1)
    assert all("when" not in (r.col_a, r.col_b) for r in p.correlations)
    # Moments of the microseconds, as numpy would give them.
    values = [micros(dt.datetime(d.year, d.month, d.day, tzinfo=dt.timezone.utc)) for d in days]
    mean = sum(values) / len(values)
    assert when.mean == pytest.approx(mean, rel=1e-12)
    assert when.unique_exact == 200
    assert when.top_values[:2] == ["2020-01-01", "2020-01-02"]


def _timestamps(n):
    base = dt.datetime(1999, 12, 31, 22, 0, tzinfo=dt.timezone.utc)
    # Spread over years, repeated values, fractions of a second.
    return [base + dt.timedelta(seconds=(i * 7919) % 400_000_000, microseconds=(i * 13) % 1000)
            for i in range(n)]


def _same_datetime_stats(a, b):
    for field in ("type_str", "valid_count", "null_count", "datetime_unit", "min_text",
                  "max_text", "range_text", "unique_exact", "exact_unique_valid",
                  "top_values"):
        assert getattr(a, field) == getattr(b, field), field
    assert a.mean == pytest.approx(b.mean, rel=1e-12)
    assert a.stddev == pytest.approx(b.stddev, rel=1e-9)


@pytest.mark.parametrize("rows", [50, 60_000])  # one chunk, and several
def test_csv_and_arrow_agree(write_file, rows):
    stamps = _timestamps(rows)
    days = [s.date() for s in stamps]
    lines = ["ts,day"] + [
        f"{s.strftime('%Y-%m-%dT%H:%M:%S.%f')}Z,{d.isoformat()}" for s, d in zip(stamps, days)]
    csv = brisvel_core.profile(write_file("t.csv", "\n".join(lines) + "\n"), detect_dates=True)
    table = pa.table({
        "ts": pa.array([micros(s) for s in stamps], pa.timestamp("us")),
        "day": pa.array(days, pa.date32()),
    })
    # Batches of 7000 rows: many for the larger table.
    arrow = vorna.profile(pa.Table.from_batches(table.to_batches(max_chunksize=7000)),
                          show_progress=False)
    for name in ("ts", "day"):
        _same_datetime_stats(column(csv, name), column(arrow, name))
    assert column(arrow, "day").datetime_unit == "date"


@pytest.mark.parametrize("arrow_type,values,unit,zone,lo,hi", [
    (pa.timestamp("s", tz="Europe/Lisbon"), [0, 86_399], "timestamp", "Europe/Lisbon",
     "1970-01-01T00:00:00Z", "1970-01-01T23:59:59Z"),
    (pa.timestamp("ns"), [-1, 1_500], "timestamp", None,
     "1969-12-31T23:59:59.999999", "1970-01-01T00:00:00.000001"),
    (pa.date64(), [86_400_000 * 19_000], "date", None, "2022-01-08", "2022-01-08"),
    (pa.time32("ms"), [1_000, 45_296_500], "time", None, "00:00:01", "12:34:56.500000"),
    (pa.time64("ns"), [999, 86_399_999_999_999], "time", None, "00:00:00",
     "23:59:59.999999"),
    (pa.duration("ms"), [-90_061_500, 3_600_000], "duration", None, "-P1DT1H1M1.5S", "PT1H"),
])
def test_arrow_units(arrow_type, values, unit, zone, lo, hi):
    table = pa.table({"v": pa.array(values, arrow_type)})
    c = vorna.profile(table, show_progress=False).columns[0]
    assert (c.type_str, c.datetime_unit, c.timezone, c.min_text, c.max_text) == (
        "datetime", unit, zone, lo, hi)
    raw = vorna.profile(table, show_progress=False, detect_dates=False).columns[0]
    assert raw.min_text is None
    if unit != "duration":  # durations were never read on that road
        assert raw.val_min == min(values)


def test_partials_carry_the_unit_and_zone(write_file):
    stamps = _timestamps(30_000)
    text = "ts\n" + "".join(f"{s.isoformat()}\n" for s in stamps)
    path = write_file("t.csv", text)
    whole = vorna.profile(path, show_progress=False).columns[0]
    plan = vorna.plan_ranges(path, parts=4)
    assert plan.kinds == ["datetime"]
    parts = [vorna.partial(path, byte_range=r, kinds=plan.kinds) for r in plan.ranges]
    merged = vorna.merge(vorna.PartialProfile.from_bytes(p.to_bytes()) for p in parts)
    _same_datetime_stats(merged.finalize().columns[0], whole)

    table = pa.table({"ts": pa.array([micros(s) for s in stamps[:100]], pa.timestamp("us", "UTC"))})
    part = vorna.PartialProfile.from_bytes(vorna.partial(table).to_bytes())
    c = part.finalize().columns[0]
    assert (c.datetime_unit, c.timezone) == ("timestamp", "UTC")
    assert c.min_text.endswith("Z")


def test_reports_show_iso_texts(write_file):
    path = write_file("d.csv", "when\n2024-01-31\n2024-02-29\n")
    p = vorna.profile(path, show_progress=False)
    d = p.to_dict()["columns"][0]
    assert (d["datetime_unit"], d["min_text"], d["max_text"], d["range_text"]) == (
        "date", "2024-01-31", "2024-02-29", "P29D")
    html = p.to_html()
    assert "2024-01-31" in html and "P29D" in html
    assert "2024-02-29" in p._repr_html_()


def test_command_line_switch(write_file):
    path = write_file("d.csv", "when\n2024-01-31\n2024-02-29\n")
    import json

    def kind(*flags):
        out = subprocess.run([sys.executable, "-m", "vorna", path, "--format", "json", *flags],
                             capture_output=True, text=True, check=True).stdout
        return json.loads(out)["columns"][0]["type_str"]

    assert kind() == "datetime"
    assert kind("--no-detect-dates") == "str"


def test_dictionary_encoded_dates():
    days = pa.array([dt.date(2024, 1, 1), dt.date(2024, 2, 29), None, dt.date(2024, 1, 1)])
    c = vorna.profile(pa.table({"d": days.dictionary_encode()}), show_progress=False).columns[0]
    assert (c.datetime_unit, c.min_text, c.max_text, c.null_count) == (
        "date", "2024-01-01", "2024-02-29", 1)
    assert c.top_values == ["2024-01-01", "2024-02-29"]
