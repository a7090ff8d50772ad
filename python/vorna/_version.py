"""The installed package's version, as recorded in its metadata (pyproject)."""

from importlib import metadata

try:
    __version__: str = metadata.version("vorna")
except metadata.PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"
