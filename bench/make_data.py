"""Deterministic CSV generators for the benchmarks.

    python bench/make_data.py mixed     bench/data/mixed.csv     --size 1G
    python bench/make_data.py wide      bench/data/wide.csv
    python bench/make_data.py multiline bench/data/multiline.csv --size 1G
    python bench/make_data.py sparse    bench/data/sparse.csv    --cols 100

Every cell is built from seeded integers (numpy) and joined by polars, so the
same seed gives the same bytes without going through float formatting.
"""

import argparse
import os
import sys

import numpy as np
import polars as pl

BLOCK_ROWS = 250_000

CATEGORIES = [
    "electronics", "books", "garden", "toys", "grocery", "beauty", "sports",
    "automotive", "music", "movies", "office", "pets", "baby", "tools",
    "jewelry", "shoes", "health", "home", "outdoor", "games",
]
WORDS = (
    "fast delivery great product broken box refund asked again quality "
    "price fair would buy never late arrived early support helpful color "
    "size small large perfect gift works fine stopped after week"
).split()
BOOL_SPELLINGS = ["true", "false", "True", "False", "TRUE", "FALSE", "yes", "no", "1", "0"]


def city_names(rng):
    syllables = ["ka", "lo", "mi", "ra", "to", "ve", "sa", "nu", "bel", "dor", "ham", "ton",
                 "ville", "burg", "port", "stad"]
    names = set()
    while len(names) < 500:
        k = rng.integers(2, 4)
        names.add("".join(syllables[i] for i in rng.integers(0, len(syllables), k)).title())
    return sorted(names)


def with_nulls(rng, series, fraction, null_text=None):
    """Blanks a seeded fraction of cells: None is written as an empty cell."""
    mask = rng.random(len(series)) < fraction
    blank = pl.repeat(null_text, len(series), dtype=pl.Utf8, eager=True)
    return series.cast(pl.Utf8).zip_with(pl.Series(~mask), blank).alias(series.name)


def decimal_text(units, decimals):
    """Fixed-point text of integer `units` / 10**decimals, built without floats."""
    scale = 10 ** decimals
    whole = pl.Series(units // scale).cast(pl.Utf8)
    frac = pl.Series(units % scale).cast(pl.Utf8).str.zfill(decimals)
    return whole + "." + frac


def comments(rng, n, multiline):
    words = np.array(WORDS, dtype=object)
    picks = words[rng.integers(0, len(WORDS), (n, 6))]
    text = [" ".join(row) for row in picks]
    kind = rng.random(n)
    out = []
    for t, k in zip(text, kind):
        if k < 0.08:
            out.append(None)
        elif k < 0.18:
            out.append(t.replace(" ", ", ", 1))  # a comma forces quoting
        elif k < 0.24:
            out.append('said "' + t + '" twice')  # doubled quotes inside quotes
        elif multiline and k < 0.27:
            out.append(t.replace(" ", "\n", 1))
        else:
            out.append(t)
    return pl.Series("comment", out, dtype=pl.Utf8)


def mixed_block(rng, start, n, cities, multiline):
    ids = np.arange(start, start + n, dtype=np.int64)
    user = pl.Series(rng.integers(1, 100_001, n)).cast(pl.Utf8)
    cents = np.round(rng.lognormal(3.0, 1.0, n) * 100).astype(np.int64)
    qty = pl.Series(rng.integers(1, 21, n)).cast(pl.Utf8)
    discount = decimal_text(rng.integers(0, 1000, n), 3)
    category = pl.Series(np.array(CATEGORIES, dtype=object)[rng.integers(0, 20, n)], dtype=pl.Utf8)
    city = pl.Series(np.array(cities, dtype=object)[rng.integers(0, 500, n)], dtype=pl.Utf8)
    active = pl.Series(np.array(BOOL_SPELLINGS, dtype=object)[rng.integers(0, 10, n)],
                       dtype=pl.Utf8)
    seconds = 1_672_531_200 + rng.integers(0, 2 * 365 * 86400, n)
    created = pl.Series(seconds * 1_000_000).cast(pl.Datetime("us")).dt.strftime("%Y-%m-%d %H:%M:%S")
    mant = rng.integers(1000, 10000, n)
    expo = rng.integers(-5, 6, n)
    score = (pl.Series(mant // 1000).cast(pl.Utf8) + "."
             + pl.Series(mant % 1000).cast(pl.Utf8).str.zfill(3) + "e"
             + pl.Series(np.where(expo < 0, "-", "+"), dtype=pl.Utf8)
             + pl.Series(np.abs(expo)).cast(pl.Utf8).str.zfill(2))
    flag = pl.Series(np.where(rng.random(n) < 0.5, "Y", "N"), dtype=pl.Utf8)
    return pl.DataFrame([
        pl.Series("id", ids),
        with_nulls(rng, user.alias("user_id"), 0.01),
        with_nulls(rng, decimal_text(cents, 2).alias("amount"), 0.05),
        with_nulls(rng, qty.alias("quantity"), 0.02),
        with_nulls(rng, discount.alias("discount"), 0.20),
        with_nulls(rng, category.alias("category"), 0.03),
        with_nulls(rng, city.alias("city"), 0.03),
        comments(rng, n, multiline),
        active.alias("is_active"),
        with_nulls(rng, created.alias("created_at"), 0.02),
        with_nulls(rng, score.alias("score"), 0.05),
        with_nulls(rng, flag.alias("flag"), 0.05, "NA"),
    ])


def write_mixed(path, size, seed, multiline):
    rng = np.random.default_rng(seed)
    cities = city_names(rng)
    start = 1
    with open(path, "wb") as out:
        first = True
        while out.tell() < size:
            df = mixed_block(rng, start, BLOCK_ROWS, cities, multiline)
            out.write(df.write_csv(include_header=first).encode())
            first = False
            start += BLOCK_ROWS


def write_wide(path, rows, cols, seed):
    rng = np.random.default_rng(seed)
    base = rng.normal(0, 1, (rows, 8))
    series = []
    for c in range(cols):
        if c % 4 == 0:  # integers
            values = pl.Series(rng.integers(-1000, 1000, rows)).cast(pl.Utf8)
        else:  # reals, some correlated with a shared factor
            units = np.round((base[:, c % 8] * (c % 3) + rng.normal(0, 1, rows)) * 10000)
            units = units.astype(np.int64)
            sign = pl.Series(np.where(units < 0, "-", ""), dtype=pl.Utf8)
            values = sign + decimal_text(np.abs(units), 4)
        series.append(with_nulls(rng, values.alias(f"x{c:03d}"), 0.01))
    with open(path, "wb") as out:
        out.write(pl.DataFrame(series).write_csv().encode())


def write_sparse(path, rows, cols, seed):
    # Each column a few thousand distinct values spread far apart: ids over
    # 0-500 000 and prices over 0-5000.00 in turn. Sets of such columns
    # must not cost more than their tables.
    rng = np.random.default_rng(seed)
    series = []
    for c in range(cols):
        pool = rng.choice(500_000, 7000, replace=False)
        picked = pool[rng.integers(0, len(pool), rows)]
        if c % 2 == 0:
            values = pl.Series(picked).cast(pl.Utf8)
        else:
            values = decimal_text(picked, 2)
        series.append(values.alias(f"s{c:03d}"))
    with open(path, "wb") as out:
        out.write(pl.DataFrame(series).write_csv().encode())


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper()
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["mixed", "wide", "multiline", "sparse"])
    parser.add_argument("path")
    parser.add_argument("--size", default="1G", help="target size for mixed/multiline (e.g. 100M, 1G)")
    parser.add_argument("--rows", type=int, default=100_000, help="rows for wide and sparse")
    parser.add_argument("--cols", type=int, default=200, help="columns for wide and sparse")
    parser.add_argument("--seed", type=int, default=20261215)
    args = parser.parse_args(argv)
    os.makedirs(os.path.dirname(os.path.abspath(args.path)), exist_ok=True)
    if args.kind == "wide":
        write_wide(args.path, args.rows, args.cols, args.seed)
    elif args.kind == "sparse":
        write_sparse(args.path, args.rows, args.cols, args.seed)
    else:
        write_mixed(args.path, parse_size(args.size), args.seed, args.kind == "multiline")
    print(f"{args.path}: {os.path.getsize(args.path)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
