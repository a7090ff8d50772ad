"""One row per column as a pandas or polars data frame."""

from __future__ import annotations

from typing import Any, Dict, List

from vorna.report_dict import plain_attributes


def _rows(profile) -> List[Dict[str, Any]]:
    # Uncapped and unconverted: a frame holds NaN and long lists fine.
    return [plain_attributes(c) for c in profile.columns]


def _need(package: str, method: str):
    import importlib

    try:
        return importlib.import_module(package)
    except ImportError as exc:
        raise ImportError(f"{method}() needs {package}, which is not installed "
                          f"(pip install {package})") from exc


def to_pandas(profile):
    """The columns of the profile as a pandas DataFrame, one row per column."""
    pd = _need("pandas", "to_pandas")
    rows = _rows(profile)
    frame = pd.DataFrame.from_records(rows) if rows else pd.DataFrame(
        columns=_column_names(profile))
    return frame


def _polars_row(row: Dict[str, Any]) -> Dict[str, Any]:
    # polars wants one type per list: (value, count) pairs become structs
    # and the quantile mapping a list of (level, value) pairs of floats.
    if "frequent_values" in row:
        row["frequent_values"] = [{"value": v, "count": n} for v, n in row["frequent_values"]]
    if "quantiles" in row:
        row["quantiles"] = [[float(q), v] for q, v in row["quantiles"].items()]
    return row


def to_polars(profile):
    """The columns of the profile as a polars DataFrame, one row per column."""
    pl = _need("polars", "to_polars")
    rows = [_polars_row(r) for r in _rows(profile)]
    if not rows:
        return pl.DataFrame({n: [] for n in _column_names(profile)})
    return pl.DataFrame(rows, infer_schema_length=None)


def _column_names(profile) -> List[str]:
    import brisvel_core

    return [k for k, v in vars(brisvel_core.ColumnProfile).items() if isinstance(v, property)]
