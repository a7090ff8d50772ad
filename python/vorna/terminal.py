"""The profile as a table for the terminal (rich)."""

from __future__ import annotations

from typing import IO, Optional

from vorna import summary as S


def render_table(profile, file: Optional[IO[str]] = None, width: Optional[int] = None) -> None:
    """Print the dataset line, one row per column and the alerts.

    Colour follows rich's rules: none when ``file`` is not a terminal or
    when ``NO_COLOR`` is set.
    """
    from rich import box
    from rich.console import Console
    from rich.table import Table
    from rich.text import Text

    console = Console(file=file, width=width, highlight=False, emoji=False)
    pv = S.view_profile(profile)
    p = profile
    head = Text()
    head.append(p.file_name, style="bold")
    head.append(f"  {S.fmt_count(p.num_rows)} rows × {S.fmt_count(p.num_cols)} columns"
                f" · {S.fmt_pct(p.overall_null_pct)} null cells"
                f" · {p.scan_time_ms:.1f} ms" + (" · sampled" if p.is_sampled else ""))
    console.print(head)
    for note in getattr(p, "warnings", ()):  # how the file was read: encoding, dialect
        console.print(Text("  " + note, style="dim"))

    table = Table(box=box.SIMPLE_HEAD, show_edge=False, header_style="bold", pad_edge=False,
                  collapse_padding=True, padding=(0, 1))
    table.add_column("column", overflow="fold", min_width=8)
    for title in ("kind", "nulls", "distinct", "mean", "median", "min", "max"):
        table.add_column(title, justify="left" if title == "kind" else "right", no_wrap=True)
    table.add_column("histogram", no_wrap=True, min_width=16)
    for v in pv.columns:
        c = v.column
        numeric = v.is_numeric and v.valid > 0
        distinct, exact = v.distinct
        nulls = S.fmt_count(v.nulls)
        span = v.time_span
        table.add_row(
            # Text() keeps names literal: no markup is read from the data.
            Text(v.name), v.kind, nulls,
            ("" if exact else "~") + S.fmt_count(distinct),
            _short(c.mean, "float") if numeric else "",
            _median(c, v.kind) if numeric or span else "",
            span[0] if span else _short(c.val_min, v.kind) if numeric else "",
            span[1] if span else _short(c.val_max, v.kind) if numeric else "",
            Text(S.sparkline(c.histogram_bins) if v.has_histogram else "", style="cyan"),
        )
    console.print(table)
    alerts = pv.alerts
    if alerts:
        console.print(Text(f"alerts ({len(alerts)})", style="bold"))
        for a in alerts:
            line = Text("  ")
            line.append(a.kind.replace("_", " "),
                        style="yellow" if a.level == "warning" else "blue")
            line.append("  ")
            if a.column:
                line.append(a.column, style="bold")
                line.append(": ")
            line.append(a.text)
            console.print(line)


def _median(c, kind) -> str:
    # "~" marks a median read from the sketch of a column past the exact limit.
    q = getattr(c, "quantiles", None) or {}
    if 0.5 not in q:
        return ""
    mark = "" if getattr(c, "quantiles_exact", True) else "~"
    unit = getattr(c, "datetime_unit", None)
    if unit is not None:
        return mark + str(S.datetime_text(q[0.5], unit, getattr(c, "timezone", None)))
    return mark + _short(q[0.5], "float")


def _short(x, kind) -> str:
    # Five significant digits keep the row inside 80 columns.
    v = S.finite(x)
    if v is None:
        return "–"
    if kind in ("int", "bool") and v.is_integer() and abs(v) < 1e15:
        return str(int(v))
    if v != 0 and (abs(v) >= 1e7 or abs(v) < 1e-3):
        return f"{v:.3e}"
    return f"{v:.5g}"
