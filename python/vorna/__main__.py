"""Command line: ``python -m vorna FILE.csv`` shows the profile.

In a terminal the profile is a table; piped (or with ``--format json``) it is
the complete, versioned JSON; ``--format html`` gives the HTML report and
``--format engine-json`` the engine's fixed-layout JSON.
"""

import argparse
import sys

import vorna

FORMATS = ("table", "json", "engine-json", "html")


def _char_code(text):
    # Shells make a literal tab awkward to type, so accept the escape too.
    if text == "\\t":
        return 9
    if len(text) != 1:
        raise argparse.ArgumentTypeError(f"expected one character, got {text!r}")
    code = ord(text)
    if code > 255:
        raise argparse.ArgumentTypeError(f"expected a one-byte character, got {text!r}")
    return code


def _dialect_char(text):
    return None if text == "auto" else _char_code(text)


def _seconds(text):
    if text.lower() == "none":
        return None  # wait without limit
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected seconds or none, got {text!r}") from None


def _parser():
    p = argparse.ArgumentParser(
        prog="python -m vorna",
        description="Profile a data file: a table in a terminal, JSON when piped.",
    )
    p.add_argument("path", help="file to profile (CSV, Parquet or a directory of Parquet "
                   "files, JSON lines, JSON, Excel, ODS; compressed or not), or - for "
                   "standard input")
    # String defaults go through `type` too, so they arrive as codes.
    p.add_argument("--delimiter", type=_dialect_char, default="auto", metavar="CHAR",
                   help="field separator, one character or \\t, or auto: one of , ; TAB | "
                        "found from the first records (default auto)")
    p.add_argument("--quote-char", type=_dialect_char, default="auto", metavar="CHAR",
                   help='quote character, or auto: " or \' (default auto)')
    p.add_argument("--no-header", dest="header", action="store_const", const=False,
                   default=None, help="the first record is data (columns col_0, col_1, ...); "
                   "by default it is found out")
    p.add_argument("--header", dest="header", action="store_const", const=True,
                   help="the first record names the columns")
    p.add_argument("--input-format", metavar="FORMAT", default=None,
                   help="csv, parquet, jsonl, json or excel (default: from the file's first "
                        "bytes, then its extension)")
    p.add_argument("--sheet", metavar="NAME|INDEX|*", default=None,
                   help="sheet of a workbook (default the first; * profiles every sheet)")
    p.add_argument("--correlate", action="store_true",
                   help="compute correlations even for more than 50 numeric columns")
    p.add_argument("--no-detect-dates", dest="detect_dates", action="store_false",
                   help="read ISO-8601 date cells as text and Arrow dates as raw tick counts "
                        "(by default they are datetime columns)")
    p.add_argument("--sample", type=int, metavar="ROWS",
                   help="profile about ROWS rows instead of the whole file")
    p.add_argument("--encoding", default="auto", metavar="NAME",
                   help="text encoding, any Python codec, or auto (default): byte-order "
                        "marks, UTF-8, else cp1252 or the detected code page")
    p.add_argument("--format", choices=FORMATS, default=None,
                   help="table (default in a terminal), json (complete versioned JSON; "
                        "default when piped), engine-json (the engine's fixed-layout JSON) "
                        "or html (a self-contained report)")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="write to FILE instead of standard output")
    p.add_argument("--version", action="version", version=f"vorna {vorna.__version__}")
    p.add_argument("--stream-timeout", type=_seconds, default=vorna.streams.DEFAULT_STREAM_TIMEOUT,
                   metavar="SECONDS", help="longest wait for input from a pipe, FIFO or "
                   "standard input, or none (default 30)")
    return p


def _sheet(text):
    # A number picks a sheet by position, unless a sheet has that name; the
    # reader cannot be asked first, so a number is taken as an index.
    return int(text) if text.lstrip("-").isdigit() else text


def _render(result, fmt, out):
    if isinstance(result, dict):  # one profile per sheet
        if fmt in ("json", "engine-json"):
            import json

            text = {name: json.loads(vorna.to_json(p) if fmt == "json" else p.to_json())
                    for name, p in result.items()}
            out.write(json.dumps(text, indent=2, ensure_ascii=False))
            return
        if fmt == "html":
            raise ValueError("an HTML report shows one sheet: pick it with --sheet NAME")
        for i, (name, p) in enumerate(result.items()):
            if fmt == "table":
                out.write(("\n" if i else "") + f"== sheet {name}\n")
            _render(p, fmt, out)
        return
    if fmt == "table":
        from vorna.terminal import render_table

        render_table(result, file=out)
    elif fmt == "json":
        out.write(vorna.to_json(result))
    elif fmt == "engine-json":
        out.write(result.to_json())
    else:
        out.write(result.to_html())


def main(argv=None):
    args = _parser().parse_args(argv)
    fmt = args.format
    if fmt is None:
        fmt = "table" if args.output is None and sys.stdout.isatty() else "json"
    try:
        result = vorna.profile(
            args.path,
            show_progress=False,
            is_sampled=args.sample is not None,
            sample_size=args.sample if args.sample is not None else 1000000,
            correlate=args.correlate,
            delimiter=args.delimiter,
            quote_char=args.quote_char,
            encoding=args.encoding,
            stream_timeout=args.stream_timeout,
            format=args.input_format,
            sheet=None if args.sheet is None else _sheet(args.sheet),
            header=args.header,
            detect_dates=args.detect_dates,
        )
        if args.output is None:
            _render(result, fmt, sys.stdout)
        else:
            try:
                with open(args.output, "w", encoding="utf-8") as out:
                    _render(result, fmt, out)
            except OSError as exc:
                print(f"{args.output}: cannot write the report: {exc.strerror or exc}",
                      file=sys.stderr)
                return 1
    except UnicodeDecodeError as exc:
        # Names and values are reported as the file's own bytes; the report
        # is UTF-8 text, so a file in another 8-bit encoding cannot be shown.
        print(f"{args.path}: the report holds text that is not UTF-8 ({exc}); "
              "name the file's encoding with --encoding", file=sys.stderr)
        return 1
    except Exception as exc:  # every failure is reported as a message, not a traceback
        print(exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
