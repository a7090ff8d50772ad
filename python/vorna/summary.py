"""What the HTML report, the notebook view and the terminal table show:
alerts, count shares, histogram shapes and the optional statistics.

Everything here reads attributes of the result classes and never changes
them. Statistics that not every engine build carries (``frequent_values``,
``quantiles``, ``zero_count``, ``negative_count``) are looked up with
``getattr`` and left out when absent.
"""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple

NUMERIC_KINDS = ("int", "float", "bool")
HISTOGRAM_KINDS = ("int", "float")

# Alert thresholds. The null and cardinality flags come from the engine.
SKEW_LIMIT = 1.0          # |adjusted skewness| above this is "skewed"
ZERO_SHARE_LIMIT = 10.0   # % of valid values that are 0
STRONG_R = 0.7            # |r| of a "strongly correlated" pair

SPARK_CHARS = "▁▂▃▄▅▆▇█"


@dataclass
class Alert:
    kind: str        # short machine name, e.g. "high_nulls"
    column: str      # column name, or "" for the whole data set
    text: str        # one line for people
    level: str = "warning"  # "warning" or "info"


@dataclass
class ColumnView:
    """One column, read once, with the derived values the views need."""

    column: Any
    index: int
    name: str
    kind: str
    total: int
    valid: int
    nulls: int
    mismatches: int
    malformed: int
    alerts: List[Alert] = field(default_factory=list)

    @property
    def is_numeric(self) -> bool:
        return self.kind in NUMERIC_KINDS

    @property
    def has_histogram(self) -> bool:
        return self.kind in HISTOGRAM_KINDS and sum(self.column.histogram_bins) > 0

    def share(self, count: int) -> float:
        return 100.0 * count / self.total if self.total else 0.0

    @property
    def time_span(self) -> Optional[Tuple[str, str, str]]:
        """(min, max, range) as ISO-8601 texts for a datetime column read
        with dates on and holding values; None otherwise."""
        c = self.column
        lo = getattr(c, "min_text", None)
        if self.kind != "datetime" or lo is None:
            return None
        return lo, c.max_text, c.range_text

    @property
    def distinct(self) -> Tuple[int, bool]:
        """(count, exact) of distinct valid values."""
        c = self.column
        if c.exact_unique_valid:
            return c.unique_exact, True
        return c.unique_approx, False


def finite(x: Any) -> Optional[float]:
    if isinstance(x, (int, float)) and not isinstance(x, bool) and math.isfinite(x):
        return float(x)
    return None


def fmt_number(x: Any, kind: str = "float") -> str:
    """A short text for a statistic: integers without decimals, reals to 6
    significant digits, "–" for a missing or non-finite value."""
    if isinstance(x, str):  # already a text (a datetime quantile)
        return x
    v = finite(x)
    if v is None:
        return "–"
    if kind == "int" and v.is_integer() and abs(v) < 2**63:
        return str(int(v))
    if v != 0 and (abs(v) >= 1e9 or abs(v) < 1e-4):
        return f"{v:.4e}"
    text = f"{v:.6g}"
    return text


def fmt_count(n: int) -> str:
    return f"{n:,}"


def fmt_pct(x: float) -> str:
    v = finite(x)
    if v is None:
        return "–"
    if v == 0:
        return "0%"
    if v < 0.1:
        return "<0.1%"
    return f"{v:.1f}%"


def fmt_bytes(n: Optional[int]) -> str:
    if n is None:
        return "–"
    size = float(n)
    for unit in ("B", "KB", "MB", "GB", "TB"):
        if size < 1024 or unit == "TB":
            return f"{size:.0f} {unit}" if unit == "B" else f"{size:.1f} {unit}"
        size /= 1024
    return f"{n} B"


def sparkline(bins: Sequence[int]) -> str:
    """Eight-level block characters, one per bin; empty bins are a space."""
    top = max(bins) if bins else 0
    if top <= 0:
        return ""
    out = []
    for b in bins:
        if b <= 0:
            out.append(" ")
        else:
            out.append(SPARK_CHARS[min(7, (b * 8 - 1) // top)])
    return "".join(out)


def file_size(profile) -> Optional[int]:
    try:
        return os.path.getsize(profile.file_path)
    except (OSError, ValueError, TypeError):
        return None


def frequent_values(column) -> Optional[List[Tuple[str, int]]]:
    """(value, count) pairs when the engine reports them, most frequent first."""
    raw = getattr(column, "frequent_values", None)
    if raw is None:
        return None
    if isinstance(raw, dict):
        items = list(raw.items())
    else:
        raw = list(raw)
        counts = getattr(column, "frequent_counts", None)
        if counts is not None and all(not isinstance(x, (tuple, list)) for x in raw):
            items = list(zip(raw, counts))  # values and counts in two lists
        else:
            items = []
            for item in raw:
                if isinstance(item, (tuple, list)) and len(item) == 2:
                    items.append((item[0], item[1]))
                elif hasattr(item, "value") and hasattr(item, "count"):
                    items.append((item.value, item.count))
    return [(str(v), int(n)) for v, n in items]


def datetime_text(us: Any, unit: str, zone: Optional[str] = None) -> Any:
    """ISO-8601 text of a datetime column's value (microseconds: since the
    epoch, UTC, for dates and timestamps; since midnight for times; a
    length for durations), as the engine writes the extremes. A quantile
    between two instants keeps its fraction of a microsecond dropped."""
    import datetime as dt

    v = finite(us)
    if v is None:
        return us
    micros = math.floor(v)
    try:
        if unit == "duration":
            return str(dt.timedelta(microseconds=micros))
        if unit == "time":
            t = (dt.datetime.min + dt.timedelta(microseconds=micros)).time()
            return t.isoformat()
        when = dt.datetime(1970, 1, 1) + dt.timedelta(microseconds=micros)
    except OverflowError:
        return us
    if unit == "date" and when.time() == dt.time(0):
        return when.date().isoformat()
    return when.isoformat() + ("Z" if zone else "")


def quantiles(column) -> Optional[List[Tuple[str, float]]]:
    """(label, value) pairs when the engine reports quantiles."""
    raw = getattr(column, "quantiles", None)
    if raw is None:
        return None
    if isinstance(raw, dict):
        items = list(raw.items())
    else:
        raw = list(raw)
        if raw and all(isinstance(q, (int, float)) for q in raw):
            # plain values: their levels, when the column names them
            levels = getattr(column, "quantile_levels", None) or [
                f"q{i + 1}" for i in range(len(raw))]
            items = list(zip(levels, raw))
        else:
            items = [tuple(q) for q in raw]
    unit = getattr(column, "datetime_unit", None)
    if unit is not None:
        zone = getattr(column, "timezone", None)
        items = [(q, datetime_text(v, unit, zone)) for q, v in items]
    out = []
    for q, v in items:
        if isinstance(q, float) and 0.0 <= q <= 1.0:
            label = f"{q * 100:g}%"
        else:
            label = str(q)
        out.append((label, v))
    return out


def optional_count(column, name: str) -> Optional[int]:
    value = getattr(column, name, None)
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def column_alerts(view: ColumnView) -> List[Alert]:
    c = view.column
    name = view.name
    alerts: List[Alert] = []
    all_null = view.total > 0 and view.valid == 0 and view.nulls > 0
    if all_null:
        alerts.append(Alert("all_null", name, "every value is null"))
    elif c.has_high_nulls:
        alerts.append(Alert("high_nulls", name, f"{fmt_pct(c.null_pct)} null"))
    if not all_null and view.valid > 0 and c.is_constant:
        alerts.append(Alert("constant", name, "a single distinct value"))
    distinct, exact = view.distinct
    if view.valid > 1 and exact and distinct == view.valid and view.kind in ("int", "str"):
        alerts.append(Alert("id_like", name, "every value is distinct (an identifier?)", "info"))
    elif c.is_high_cardinality and view.valid > 1:
        alerts.append(Alert("high_cardinality", name,
                            f"high cardinality: {fmt_pct(c.unique_pct)} distinct", "info"))
    if view.mismatches:
        alerts.append(Alert("type_mismatch", name,
                            f"{fmt_count(view.mismatches)} value(s) do not parse as {view.kind}"))
    if view.kind in HISTOGRAM_KINDS and view.valid > 2 and c.variance > 0:
        skew = finite(c.skewness)
        if skew is not None and abs(skew) > SKEW_LIMIT:
            side = "right" if skew > 0 else "left"
            alerts.append(Alert("skewed", name, f"skewed to the {side} (skewness {skew:.2f})",
                                "info"))
    zeros = optional_count(c, "zero_count")
    if zeros and view.valid and 100.0 * zeros / view.valid > ZERO_SHARE_LIMIT:
        alerts.append(Alert("zeros", name,
                            f"{fmt_pct(100.0 * zeros / view.valid)} of the values are 0", "info"))
    if c.unsupported_types:
        alerts.append(Alert("unsupported", name,
                            "unsupported type " + ", ".join(c.unsupported_types)))
    return alerts


def dataset_alerts(profile, views: List[ColumnView], correlations) -> List[Alert]:
    alerts: List[Alert] = []
    malformed = max((v.malformed for v in views), default=0)
    if malformed:
        alerts.append(Alert("malformed", "",
                            f"{fmt_count(malformed)} malformed record(s): field count differs "
                            "from the header"))
    for corr in correlations:
        if abs(corr.r) >= STRONG_R:
            alerts.append(Alert("correlated", "",
                                f"{corr.col_a} and {corr.col_b} are strongly correlated "
                                f"(r = {corr.r:.3f})", "info"))
    if profile.correlation_skipped:
        alerts.append(Alert("correlation_skipped", "",
                            "correlations were skipped (more than 50 numeric columns; "
                            "pass correlate=True)", "info"))
    return alerts


@dataclass
class ProfileView:
    profile: Any
    columns: List[ColumnView]
    correlations: List[Any]
    dataset_alerts: List[Alert]

    @property
    def alerts(self) -> List[Alert]:
        out = list(self.dataset_alerts)
        for v in self.columns:
            out.extend(v.alerts)
        return out


def view_column(column, index: int = 0) -> ColumnView:
    view = ColumnView(
        column=column, index=index, name=column.name, kind=column.type_str,
        total=column.total_count, valid=column.valid_count, nulls=column.null_count,
        mismatches=column.type_mismatch_count, malformed=column.parse_error_count,
    )
    view.alerts = column_alerts(view)
    return view


def view_profile(profile) -> ProfileView:
    # `columns` and `correlations` are rebuilt on every read: read them once.
    columns = [view_column(c, i) for i, c in enumerate(profile.columns)]
    correlations = list(profile.correlations)
    return ProfileView(profile, columns, correlations,
                       dataset_alerts(profile, columns, correlations))
