"""Small files of one table in every format vorna reads, written by our own
code: the reference is the same table as a UTF-8, comma-separated CSV."""

import bz2
import gzip
import json
import lzma
import zipfile
from xml.sax.saxutils import escape

import pytest

from conftest import STAT_FIELDS, column_stats

HEADER = ["name", "n", "x", "flag"]
# Accents from several Western languages, a null in every column but the
# first, and a whole-number column.
ROWS = [
    ["señor", 1, 2.5, True],
    ["Müller", 2, -3.25, False],
    ["ação", 3, None, True],
    ["Zoë", 40, 1.0, None],
    ["Øre", -5, 1e6, False],
]


def csv_text(delimiter=",", quote=None):
    def cell(v):
        if v is None:
            return ""
        text = str(v).lower() if isinstance(v, bool) else str(v)
        return f"{quote}{text}{quote}" if quote and isinstance(v, str) else text

    lines = [delimiter.join(HEADER)] + [delimiter.join(cell(v) for v in r) for r in ROWS]
    return "\n".join(lines) + "\n"


def compress(kind, data):
    if kind == "gz":
        return gzip.compress(data)
    if kind == "bz2":
        return bz2.compress(data)
    if kind == "xz":
        return lzma.compress(data)
    import zstandard

    return zstandard.ZstdCompressor().compress(data)


def arrow_table():
    import pyarrow as pa

    return pa.table({h: [r[i] for r in ROWS] for i, h in enumerate(HEADER)})


def json_lines():
    return "".join(json.dumps(dict(zip(HEADER, r)), ensure_ascii=False) + "\n" for r in ROWS)


def json_array():
    return json.dumps([dict(zip(HEADER, r)) for r in ROWS], ensure_ascii=False, indent=1)


def write_xlsx(path, sheets):
    """sheets: {name: (header, rows)}."""
    import openpyxl

    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for name, (header, rows) in sheets.items():
        ws = wb.create_sheet(name)
        ws.append(header)
        for r in rows:
            ws.append(r)
    wb.save(path)


def write_xls(path, header, rows, sheet="Data"):
    """Excel 97-2003 (BIFF8), written by xlwt."""
    import xlwt

    book = xlwt.Workbook()
    ws = book.add_sheet(sheet)
    for i, row in enumerate([header] + rows):
        for j, v in enumerate(row):
            if v is not None:  # an empty cell is a null
                ws.write(i, j, v)
    book.save(path)


def write_xlsb(path, header, rows, sheet="Data"):
    """Excel binary workbook, written by pyxlsbwriter (which saves as its
    context ends)."""
    import pyxlsbwriter

    with pyxlsbwriter.XlsbWriter(path) as book:
        book.add_sheet(sheet)
        book.write_sheet([header] + rows)


def _ods_cell(v):
    if v is None:
        return "<table:table-cell/>"
    if isinstance(v, bool):
        return (f'<table:table-cell office:value-type="boolean" '
                f'office:boolean-value="{str(v).lower()}"/>')
    if isinstance(v, (int, float)):
        return f'<table:table-cell office:value-type="float" office:value="{v}"/>'
    return (f'<table:table-cell office:value-type="string"><text:p>{escape(v)}</text:p>'
            "</table:table-cell>")


def write_ods(path, header, rows, sheet="Sheet1"):
    """A minimal OpenDocument spreadsheet: mimetype, manifest, content."""
    body = "".join("<table:table-row>" + "".join(_ods_cell(v) for v in r) + "</table:table-row>"
                   for r in [header] + rows)
    content = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<office:document-content '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
        f'<office:body><office:spreadsheet><table:table table:name="{sheet}">{body}'
        "</table:table></office:spreadsheet></office:body></office:document-content>")
    manifest = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"'
        ' manifest:version="1.2">'
        '<manifest:file-entry manifest:full-path="/" manifest:version="1.2" '
        'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
        '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
        "</manifest:manifest>")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)
        z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)


def assert_same_stats(got, want, rel=1e-12):
    """Every statistic of every column agrees (reals to ``rel``)."""
    assert (got.num_rows, got.num_cols) == (want.num_rows, want.num_cols)
    for g, w in zip(got.columns, want.columns):
        assert g.name == w.name
        a, b = column_stats(g), column_stats(w)
        for field in STAT_FIELDS:
            if isinstance(b[field], float):
                assert a[field] == pytest.approx(b[field], rel=rel), (g.name, field)
            else:
                assert a[field] == b[field], (g.name, field)
