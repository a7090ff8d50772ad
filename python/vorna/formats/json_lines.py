"""JSON lines (one object per line) and JSON (an array of objects), through
pyarrow's streaming JSON reader. Nested objects are flattened into columns
with dotted names (``{"a": {"b": 1}}`` gives the column ``a.b``); lists stay
list columns, which the engine skips with a warning."""

import json
import os
import shutil
import tempfile

from vorna.formats._optional import require
from vorna.formats.arrow_road import profile_reader, reader_of, with_path

# Columns are typed from the first block; a larger block sees more rows
# before the types are fixed.
BLOCK_BYTES = 8 << 20
_READ = 1 << 20


def _flat_fields(pa, name, field_type, array):
    """(name, array) pairs for one column, structs opened up recursively."""
    if pa.types.is_struct(field_type):
        children = array.flatten() if array is not None else [None] * field_type.num_fields
        for i in range(field_type.num_fields):
            child = field_type.field(i)
            yield from _flat_fields(pa, f"{name}.{child.name}", child.type, children[i])
    else:
        yield name, field_type, array


def flattened(reader):
    """An Arrow stream with every struct column replaced by its fields."""
    pa = require("pyarrow", "reading JSON")
    schema = reader.schema
    if not any(pa.types.is_struct(f.type) for f in schema):
        return reader
    flat_schema = pa.schema([pa.field(n, t) for f in schema
                             for n, t, _ in _flat_fields(pa, f.name, f.type, None)])

    def batches():
        for batch in reader:
            arrays = [a for i, f in enumerate(schema)
                      for _, _, a in _flat_fields(pa, f.name, f.type, batch.column(i))]
            yield pa.RecordBatch.from_arrays(arrays, schema=flat_schema)

    return reader_of(flat_schema, batches())


def _open(pj, source, notes, schema=None):
    parse = None if schema is None else pj.ParseOptions(explicit_schema=schema)
    reader = pj.open_json(source, read_options=pj.ReadOptions(block_size=BLOCK_BYTES),
                          parse_options=parse)
    flat = flattened(reader)
    if flat is not reader:
        notes.append("nested JSON objects are flattened into columns with dotted names")
    return flat


def _first_byte(path):
    with open(path, "rb") as f:
        while True:
            block = f.read(4096)
            if not block:
                return b""
            stripped = block.lstrip(b" \t\r\n\xef\xbb\xbf")
            if stripped:
                return stripped[:1]


def _array_to_lines(path, out):
    """Writes the objects of a JSON array as JSON lines, reading ``path`` in
    blocks so that only one object at a time is held."""
    decoder = json.JSONDecoder()
    with open(path, "r", encoding="utf-8-sig") as f:
        buf = f.read(_READ).lstrip()
        if not buf.startswith("["):
            raise ValueError("expected a JSON array of objects")
        pos, done, at_eof = 1, False, False
        expect_item = True
        while True:
            # Skip white space and one comma between items.
            while True:
                while pos < len(buf) and buf[pos] in " \t\r\n":
                    pos += 1
                if pos < len(buf) or at_eof:
                    break
                more = f.read(_READ)
                at_eof = not more
                buf, pos = buf[pos:] + more, 0
            if pos >= len(buf):
                raise ValueError("the JSON array is not closed")
            ch = buf[pos]
            if ch == "]":
                done = True
                break
            if ch == "," and not expect_item:
                pos += 1
                expect_item = True
                continue
            while True:
                try:
                    value, end = decoder.raw_decode(buf, pos)
                    break
                except json.JSONDecodeError as exc:
                    more = "" if at_eof else f.read(_READ)
                    if not more:
                        raise ValueError(str(exc)) from None
                    buf, pos = buf[pos:] + more, 0
            if not isinstance(value, dict):
                raise ValueError(
                    f"expected a JSON array of objects, found an item of type "
                    f"{type(value).__name__}")
            out.write(json.dumps(value, ensure_ascii=False))
            out.write("\n")
            pos = end
            expect_item = False
            if pos > _READ:
                buf, pos = buf[pos:], 0
        if done and (buf[pos + 1:].strip() or f.read(_READ).strip()):
            raise ValueError("extra data after the JSON array")


def _line_blocks(path, size):
    """The file in blocks of about ``size`` bytes, each ending at a line end."""
    with open(path, "rb") as f:
        rest = b""
        while True:
            block = f.read(size)
            if not block:
                if rest.strip():
                    yield rest
                return
            block = rest + block
            cut = block.rfind(b"\n") + 1
            if cut == 0:
                rest = block
                continue
            rest = block[cut:]
            yield block[:cut]


def _merge_field_types(pa, fields):
    """One type per column name: numbers widen to double; columns whose
    types cannot meet (a number and a text) become text."""
    merged = {}
    for f in fields:
        old = merged.get(f.name)
        if old is None or old == f.type or pa.types.is_null(f.type):
            merged.setdefault(f.name, f.type)
            continue
        if pa.types.is_null(old):
            merged[f.name] = f.type
        elif pa.types.is_integer(old) and pa.types.is_floating(f.type):
            merged[f.name] = f.type
        elif pa.types.is_floating(old) and pa.types.is_integer(f.type):
            pass
        else:
            try:
                merged[f.name] = pa.unify_schemas(
                    [pa.schema([pa.field(f.name, old)]), pa.schema([f])],
                    promote_options="permissive").field(0).type
            except (pa.ArrowInvalid, pa.ArrowTypeError, pa.ArrowNotImplementedError):
                merged[f.name] = pa.string()
    return pa.schema([pa.field(n, t) for n, t in merged.items()])


def whole_file_schema(pj, path):
    """The columns of every line of the file, found block by block."""
    import pyarrow as pa

    fields = []
    for block in _line_blocks(path, BLOCK_BYTES):
        fields.extend(pj.read_json(pa.BufferReader(block)).schema)
    return _merge_field_types(pa, fields)


# The reader fixes the columns from its first block; these say a later block
# brought a new field or another type.
_SCHEMA_CHANGES = ("unexpected field", "changed from", "Failed to convert JSON")


def profile_json(path, show_progress, sample=None, array=None, detect_dates=True):
    """``array``: True for a JSON array, False for JSON lines, None to look."""
    pj = require("pyarrow.json", "reading JSON")
    if not hasattr(pj, "open_json"):
        raise ImportError("reading JSON needs pyarrow 19 or later, whose JSON reader streams: "
                          "pip install -U vorna[json]")
    workdir = None
    source = path
    notes = []
    try:
        try:
            if array is None:
                array = _first_byte(path) == b"["
            if array:
                # pyarrow reads JSON lines only: the array is rewritten as
                # lines, object by object, into a private temporary file.
                workdir = tempfile.mkdtemp(prefix="vorna-json-")
                source = os.path.join(workdir, "lines.jsonl")
                with open(source, "w", encoding="utf-8") as out:
                    _array_to_lines(path, out)
            reader = _open(pj, source, notes)
        except (OSError, ValueError, UnicodeDecodeError) as exc:
            raise with_path(exc, path) from exc
        try:
            return profile_reader(reader, path, show_progress, sample=sample, notes=notes,
                                  detect_dates=detect_dates)
        except RuntimeError as exc:
            if not any(piece in str(exc) for piece in _SCHEMA_CHANGES):
                raise
        # Columns change after the first block: read every line's columns
        # first, then profile again with them fixed.
        notes = ["JSON columns found over the whole file (they change after its start)"]
        try:
            reader = _open(pj, source, notes, whole_file_schema(pj, source))
        except (OSError, ValueError) as exc:
            raise with_path(exc, path) from exc
        return profile_reader(reader, path, show_progress, sample=sample, notes=notes,
                                  detect_dates=detect_dates)
    finally:
        if workdir is not None:
            shutil.rmtree(workdir, ignore_errors=True)
