"""The members vorna adds to the engine's result classes.

They are set on the classes themselves (after the engine's own members), so
every profile has them once vorna is imported, whether it came from
``vorna.profile``, ``brisvel_core.profile`` or an ``ArrowProfiler``. The
functions live here, not in user code, so that a class holds no reference
back to a user's profiles.
"""

from __future__ import annotations

import os
from typing import Any, Dict, Optional, Union

from brisvel_core import ColumnProfile, CorrelationResult, DatasetProfile

from vorna import frames, report_dict, report_html


def _to_html(self, path: Union[str, "os.PathLike[str]", None] = None) -> Optional[str]:
    """The profile as one self-contained HTML page; written to ``path`` when
    given (then None is returned), else returned as a string."""
    return report_html.to_html(self, path)


def _profile_to_dict(self, cap: Optional[int] = report_dict.LIST_CAP) -> Dict[str, Any]:
    """Every attribute as plain data under ``"schema": "vorna.profile"`` (see
    ``vorna.to_json``); value lists are cut to ``cap`` entries."""
    return report_dict.to_dict(self, cap)


def _column_to_dict(self, cap: Optional[int] = report_dict.LIST_CAP) -> Dict[str, Any]:
    """Every attribute of the column as plain data; value lists cut to ``cap``."""
    return report_dict.column_to_dict(self, cap)


def _correlation_to_dict(self) -> Dict[str, Any]:
    """The five attributes of the pair as a dict."""
    return report_dict.correlation_to_dict(self)


def _to_pandas(self):
    """One row per column as a pandas DataFrame (needs pandas)."""
    return frames.to_pandas(self)


def _to_polars(self):
    """One row per column as a polars DataFrame (needs polars)."""
    return frames.to_polars(self)


def _profile_repr_html(self) -> str:
    return report_html.profile_repr_html(self)


def _column_repr_html(self) -> str:
    return report_html.column_repr_html(self)


# Names and order of what is added; nothing of the engine's is replaced.
ADDED = {
    DatasetProfile: [("to_html", _to_html), ("to_dict", _profile_to_dict),
                     ("to_pandas", _to_pandas), ("to_polars", _to_polars),
                     ("_repr_html_", _profile_repr_html)],
    ColumnProfile: [("to_dict", _column_to_dict), ("_repr_html_", _column_repr_html)],
    CorrelationResult: [("to_dict", _correlation_to_dict)],
}


def install() -> None:
    for cls, members in ADDED.items():
        for name, fn in members:
            existing = vars(cls).get(name)
            if existing is not None and getattr(existing, "__module__", None) != __name__:
                continue  # the engine has its own: never shadow it
            fn.__name__ = name
            fn.__qualname__ = f"{cls.__name__}.{name}"
            setattr(cls, name, fn)
