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
    """Rectangles (x, y, w, h, count) of a 16-bin histogram scaled to the box."""
    top = max(bins) if bins else 0
    n = len(bins)
    step = width / n
    out = []
    for i, b in enumerate(bins):
        h = (height * b / top) if top else 0.0
        if b > 0 and h < 1.0:
            h = 1.0  # a non-empty bin stays visible
        out.append((round(i * step + gap / 2, 2), round(height - h, 2),
                    round(max(step - gap, 0.5), 2), round(h, 2), b))
    return out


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
    ctx["zero_count"] = S.optional_count(c, "zero_count")
    ctx["negative_count"] = S.optional_count(c, "negative_count")
    values = c.top_values
    ctx["shown_values"] = values[:SHOWN_VALUES]
    ctx["values_total"] = c.unique_exact if c.exact_unique_valid else len(values)
    if ctx["frequent"]:
        top = max(n for _, n in ctx["frequent"]) or 1
        ctx["frequent"] = [(v, n, 100.0 * n / top) for v, n in ctx["frequent"][:SHOWN_VALUES]]
    # stacked count bar: valid, null, mismatch, malformed
    ctx["shares"] = [
        ("valid", view.valid, view.share(view.valid)),
        ("null", view.nulls, view.share(view.nulls)),
        ("mismatch", view.mismatches, view.share(view.mismatches)),
        ("malformed", view.malformed, view.share(view.malformed)),
    ]
    return ctx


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


def _profile_context(profile) -> Dict[str, Any]:
    from vorna import __version__

    pv = S.view_profile(profile)
    columns = [_column_context(v) for v in pv.columns]
    return {
        "p": profile,
        "pv": pv,
        "columns": columns,
        "alerts": pv.alerts,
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
