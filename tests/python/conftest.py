import pytest

import brisvel_core

# Small file with one column of each CSV kind, nulls and a perfect negative
# correlation between `price` and `discount`.
MIXED_CSV = (
    "id,price,discount,city,active\n"
    "1,10.5,9,Lisbon,true\n"
    "2,20.5,8,Porto,false\n"
    "3,,7,NA,true\n"
    "4,40.5,6,Faro,yes\n"
    "5,50.5,5,Porto,no\n"
)


@pytest.fixture
def write_file(tmp_path):
    """Write text or bytes to a file under tmp_path and return its path."""

    def write(name, content):
        path = tmp_path / name
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8", newline="")
        return str(path)

    return write


@pytest.fixture
def mixed(write_file):
    """A fresh profile of MIXED_CSV (tests may change it)."""
    return brisvel_core.profile(write_file("mixed.csv", MIXED_CSV), correlate=True)
