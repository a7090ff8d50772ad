"""HTML views of a profile: the standalone report (``to_html``) and the
notebook cells (``_repr_html_``).

Pages are rendered by Jinja2 with autoescaping on, so every column name and
value reaches the page as text. The report is one file with its style inline
and no external resource; the little script it carries (sorting the column
index, opening cards) is optional, and the page reads the same without it.
"""

from __future__ import annotations

import datetime as _dt
import os
from typing import Any, Dict, List, Optional, Union

from vorna import summary as S

_TEMPLATES = os.path.join(os.path.dirname(__file__), "templates")
_env = None

# Above this many columns the cards start closed, so the page stays short.
OPEN_CARDS_UP_TO = 30
# Columns shown in the correlation heatmap (those of the strongest pairs).
HEATMAP_COLUMNS = 30
# Shown values per column (the engine keeps at most 100 for numeric columns).
SHOWN_VALUES = 100

HIST_W, HIST_H = 320, 110
SPARK_W, SPARK_H = 80, 18


def _environment():
    global _env
    if _env is None:
        try:
            import jinja2
        except ImportError as exc:  # a dependency, but say what is missing
            raise ImportError("the HTML report needs Jinja2 (pip install Jinja2)") from exc
        _env = jinja2.Environment(
            loader=jinja2.FileSystemLoader(_TEMPLATES),
            autoescape=True,
            undefined=jinja2.StrictUndefined,
            trim_blocks=True,
            lstrip_blocks=True,
        )
        _env.filters.update(
            num=S.fmt_number, count=S.fmt_count, pct=S.fmt_pct, bytes=S.fmt_bytes,
        )
    return _env


def _bars(bins, width, height, gap=1.0):
    """A 16-bin histogram scaled to the box, as one SVG path ("d" text) and
    the bin counts for its title. One path instead of 16 rectangles keeps
    wide pages small and quick to render."""
    top = max(bins) if bins else 0
    step = width / len(bins) if bins else 0
    parts = []
    for i, b in enumerate(bins):
        if b <= 0 or top <= 0:
            continue
        h = max(height * b / top, 1.0)  # a non-empty bin stays visible
        parts.append(f"M{i * step + gap / 2:.2f} {height:.2f}h{max(step - gap, 0.5):.2f}"
                     f"v-{h:.2f}h-{max(step - gap, 0.5):.2f}z")
    return {"d": "".join(parts), "counts": " ".join(str(b) for b in bins)}


def _column_context(view: S.ColumnView) -> Dict[str, Any]:
    c = view.column
    ctx: Dict[str, Any] = {"v": view, "c": c}
    if view.has_histogram:
        ctx["hist"] = _bars(c.histogram_bins, HIST_W, HIST_H)
        ctx["spark"] = _bars(c.histogram_bins, SPARK_W, SPARK_H, gap=0.5)
    else:
        ctx["hist"] = ctx["spark"] = None
    ctx["frequent"] = S.frequent_values(c)
    ctx["quantiles"] = S.quantiles(c)
    # Signs belong to int and float columns (the engine reports 0 elsewhere).
    signed = getattr(c, "type_str", None) in ("int", "float")
    ctx["zero_count"] = S.optional_count(c, "zero_count") if signed else None
    ctx["negative_count"] = S.optional_count(c, "negative_count") if signed else None
    # Past the exact distinct limit both come from summaries: say so.
    ctx["frequent_note"] = None
    if ctx["frequent"] and getattr(c, "frequent_values_exact", True) is False:
        err = S.optional_count(c, "frequent_values_error")
        ctx["frequent_note"] = ("approximate: each count may be up to "
                                f"{S.fmt_count(err)} below the true one" if err
                                else "approximate")
    ctx["quantiles_note"] = None
    if ctx["quantiles"] and getattr(c, "quantiles_exact", True) is False:
        ctx["quantiles_note"] = "approximate: within 1% of rank"
    values = c.top_values
    shown = values[:SHOWN_VALUES]
    ctx["shown_count"] = len(shown)
    # One value per line in one text node: escaped once per column, not once
    # per value (wide pages hold 100 000 values). Line breaks inside a value
    # are shown as symbols so each line stays one value.
    ctx["shown_values"] = "\n".join(
        v.replace("\r", "\u240d").replace("\n", "\u2424") for v in shown)
    ctx["values_total"] = c.unique_exact if c.exact_unique_valid else len(values)
    if ctx["frequent"]:
        top = max(n for _, n in ctx["frequent"]) or 1
        ctx["frequent"] = [(v, n, 100.0 * n / top) for v, n in ctx["frequent"][:SHOWN_VALUES]]
    ctx["stat_groups"] = _stat_groups(view, ctx)
    # stacked count bar: valid, null, mismatch, malformed
    ctx["shares"] = [
        ("valid", view.valid, view.share(view.valid)),
        ("null", view.nulls, view.share(view.nulls)),
        ("mismatch", view.mismatches, view.share(view.mismatches)),
        ("malformed", view.malformed, view.share(view.malformed)),
    ]
    return ctx


def _stat_groups(view: S.ColumnView, ctx: Dict[str, Any]):
    """(heading, [(label, text)]) tables of the card, in the order shown."""
    c = view.column
    fmt = S.fmt_number
    distinct, exact = view.distinct
    cells = [("total", S.fmt_count(c.total_count)),
             ("distinct" if exact else "distinct (approx.)", S.fmt_count(distinct)),
             ("distinct %", S.fmt_pct(c.unique_pct))]
    if ctx["zero_count"] is not None:
        cells.append(("zeros", S.fmt_count(ctx["zero_count"])))
    if ctx["negative_count"] is not None:
        cells.append(("negative", S.fmt_count(ctx["negative_count"])))
    groups = [("Cells", cells)]
    n = view.valid
    if view.is_numeric and n:
        rows = [("mean", fmt(c.mean))]
        if n > 1:
            rows += [("std. deviation", fmt(c.stddev)), ("variance", fmt(c.variance))]
        rows += [("min", fmt(c.val_min, view.kind)), ("max", fmt(c.val_max, view.kind)),
                 ("range", fmt(c.range, view.kind))]
        if n > 2:
            rows.append(("skewness", fmt(c.skewness)))
        if n > 3:
            rows.append(("excess kurtosis", fmt(c.kurtosis)))
        if c.is_pure_int64:
            rows.append(("sum", str(c.exact_int_sum)))
        groups.append(("Statistics", rows))
    span = view.time_span
    if span is not None:
        rows = [("min", span[0]), ("max", span[1]), ("range", span[2])]
        unit = getattr(c, "datetime_unit", None)
        if unit:
            rows.append(("unit", unit))
        zone = getattr(c, "timezone", None)
        if zone:
            rows.append(("time zone", zone))
        groups.append(("Time span", rows))
    elif view.kind in ("str", "datetime") and n:
        groups.append(("Length (bytes)", [("min", S.fmt_count(c.min_str_len)),
                                          ("mean", fmt(c.mean_str_len)),
                                          ("max", S.fmt_count(c.max_str_len))]))
    return groups


def _heatmap(correlations) -> Optional[Dict[str, Any]]:
    if not correlations:
        return None
    names: List[str] = []
    for corr in correlations:  # strongest first, so the cut keeps the strongest
        for n in (corr.col_a, corr.col_b):
            if n not in names and len(names) < HEATMAP_COLUMNS:
                names.append(n)
    index = {n: i for i, n in enumerate(names)}
    grid: List[List[Optional[float]]] = [[None] * len(names) for _ in names]
    for i in range(len(names)):
        grid[i][i] = 1.0
    for corr in correlations:
        a, b = index.get(corr.col_a), index.get(corr.col_b)
        if a is not None and b is not None:
            grid[a][b] = grid[b][a] = corr.r
    cells = []
    for i, row in enumerate(grid):
        cells.append([(r, _heat_colour(r)) for r in row])
    return {"names": names, "rows": cells, "cut": len(names) >= HEATMAP_COLUMNS}


def _heat_colour(r: Optional[float]) -> str:
    if r is None or S.finite(r) is None:
        return "transparent"
    a = min(1.0, abs(r))
    return f"rgba(200,40,40,{a:.2f})" if r > 0 else f"rgba(40,80,200,{a:.2f})"


# Above this many alerts the list is shown grouped by kind, the full list folded.
GROUP_ALERTS_ABOVE = 12


def _group_alerts(alerts):
    groups: Dict[str, List[S.Alert]] = {}
    for a in alerts:
        groups.setdefault(a.kind, []).append(a)
    return list(groups.items())


def _profile_context(profile) -> Dict[str, Any]:
    from vorna import __version__

    pv = S.view_profile(profile)
    columns = [_column_context(v) for v in pv.columns]
    return {
        "p": profile,
        "pv": pv,
        "columns": columns,
        "alerts": pv.alerts,
        "alert_groups": _group_alerts(pv.alerts),
        "column_ids": {v.name: v.index for v in pv.columns},
        "heatmap": _heatmap(pv.correlations),
        "size": S.file_size(profile),
        "encoding": getattr(profile, "encoding", None),
        "dialect": getattr(profile, "dialect", None),
        "open_cards": len(columns) <= OPEN_CARDS_UP_TO,
        "version": __version__,
        "generated": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "hist_w": HIST_W, "hist_h": HIST_H, "spark_w": SPARK_W, "spark_h": SPARK_H,
    }


def to_html(profile, path: Union[str, "os.PathLike[str]", None] = None) -> Optional[str]:
    """The profile as one self-contained HTML page.

    Returns the page as a string, or writes it (UTF-8) to ``path`` and
    returns None.
    """
    page = _environment().get_template("report.html.j2").render(_profile_context(profile))
    if path is None:
        return page
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
    except OSError as exc:
        raise OSError(f"{os.fspath(path)}: cannot write the HTML report: "
                      f"{exc.strerror or exc}") from exc
    return None


def profile_repr_html(profile) -> str:
    """Compact notebook view of a whole profile."""
    return _environment().get_template("notebook.html.j2").render(_profile_context(profile))


def column_repr_html(column) -> str:
    """Notebook view of one column: its card, open."""
    ctx = _column_context(S.view_column(column))
    return _environment().get_template("column.html.j2").render(
        self_ctx=ctx, hist_w=HIST_W, hist_h=HIST_H)
