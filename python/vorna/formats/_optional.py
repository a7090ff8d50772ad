"""Imports of the optional readers, each refused with the extra that installs it."""

import importlib

# module -> (package on PyPI, vorna extra)
_PACKAGES = {
    "pyarrow": ("pyarrow", "parquet"),
    "pyarrow.parquet": ("pyarrow", "parquet"),
    "pyarrow.dataset": ("pyarrow", "parquet"),
    "pyarrow.json": ("pyarrow", "json"),
    "fastexcel": ("fastexcel", "excel"),
    "zstandard": ("zstandard", "compression"),
}


def require(module, purpose, extra=None):
    """The imported ``module``, or ImportError naming the package and extra."""
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        package, default_extra = _PACKAGES[module]
        extra = extra or default_extra
        raise ImportError(
            f"{purpose} needs the package {package!r}, which is not installed: "
            f"pip install vorna[{extra}] (or pip install {package})") from exc


def optional(module):
    """The imported ``module``, or None when it is not installed."""
    try:
        return importlib.import_module(module)
    except ImportError:
        return None
