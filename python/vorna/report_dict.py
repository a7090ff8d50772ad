"""The complete, versioned form of a profile: plain Python data and JSON.

``to_dict`` walks the properties of the result classes in their definition
order, so an attribute added to the engine later shows up here under its own
name without a change to this module. Lists of values are cut to
``LIST_CAP`` entries and the full length is recorded, so a wide text column
cannot blow up the report.
"""

from __future__ import annotations

import json
import math
import os
from typing import Any, Dict, List, Optional

__all__ = ["LIST_CAP", "SCHEMA", "SCHEMA_PATH", "SCHEMA_VERSION", "to_dict", "to_json",
           "column_to_dict", "correlation_to_dict", "plain_attributes"]

SCHEMA = "vorna.profile"
SCHEMA_VERSION = 1
LIST_CAP = 100
# JSON Schema of the output with the default cap.
SCHEMA_PATH = os.path.join(os.path.dirname(__file__), "schema", "profile-1.schema.json")

# Read through their own loops: they hold records, not values.
_NESTED = ("columns", "correlations")


def _property_names(cls) -> List[str]:
    return [k for k, v in vars(cls).items() if isinstance(v, property)]


def _plain(value: Any) -> Any:
    """A JSON-ready copy: non-finite floats become None, records become dicts."""
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    names = _property_names(type(value))
    if names:  # a bound record (e.g. a frequent value with its count)
        return {n: _plain(getattr(value, n)) for n in names}
    return str(value)


def plain_attributes(obj, skip=()) -> Dict[str, Any]:
    """Every property of ``obj`` in definition order, as plain values (uncapped)."""
    return {n: getattr(obj, n) for n in _property_names(type(obj)) if n not in skip}


def column_to_dict(column, cap: Optional[int] = LIST_CAP) -> Dict[str, Any]:
    out: Dict[str, Any] = {}
    truncated: Dict[str, int] = {}
    for name, value in plain_attributes(column).items():
        if cap is not None and isinstance(value, (list, tuple)) and len(value) > cap:
            truncated[name] = len(value)
            value = value[:cap]
        out[name] = _plain(value)
    # Full lengths of the lists that were cut, by attribute name.
    out["truncated"] = truncated
    return out


def correlation_to_dict(corr) -> Dict[str, Any]:
    return {n: _plain(v) for n, v in plain_attributes(corr).items()}


def to_dict(profile, cap: Optional[int] = LIST_CAP) -> Dict[str, Any]:
    """The whole profile as plain data under ``"schema": "vorna.profile"``.

    Every attribute of the dataset, its columns and its correlations appears
    under its attribute name; floats that are NaN or infinite become None;
    lists longer than ``cap`` values (100 by default, None for no cap) are cut
    and their full length is kept in the column's ``truncated`` mapping.
    """
    from vorna import __version__

    out: Dict[str, Any] = {
        "schema": SCHEMA,
        "schema_version": SCHEMA_VERSION,
        "vorna_version": __version__,
        "list_cap": cap,
    }
    for name, value in plain_attributes(profile, skip=_NESTED).items():
        out[name] = _plain(value)
    out["columns"] = [column_to_dict(c, cap) for c in profile.columns]
    out["correlations"] = [correlation_to_dict(c) for c in profile.correlations]
    return out


def to_json(profile, indent: Optional[int] = 2, cap: Optional[int] = LIST_CAP) -> str:
    """``to_dict(profile)`` as JSON text (strict JSON: no NaN or Infinity)."""
    return json.dumps(to_dict(profile, cap), indent=indent, ensure_ascii=False,
                      allow_nan=False) + "\n"
