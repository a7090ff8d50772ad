"""Moments, correlation and mean text length against exact rational
arithmetic, through the CSV road and the Arrow road, on columns chosen to
break floating-point updates: values near the largest double, a tiny spread
around a large mean, mixed magnitudes, and a million values."""

import math
import random
from fractions import Fraction

import pytest

import brisvel_core

DBL_MAX = 1.7976931348623157e308


def as_integers(xs):
    """(ints, lo) with xs[i] == ints[i] * 2^lo exactly."""
    lo = min(math.frexp(x)[1] - 53 for x in xs if x != 0)
    ints = []
    for x in xs:
        p, q = x.as_integer_ratio()
        shift = -(q.bit_length() - 1) - lo
        ints.append(p << shift if shift >= 0 else p >> -shift)
    return ints, lo


def exact_stats(xs):
    """mean, variance, stddev, skewness, kurtosis as the profile defines them
    (variance over n - 1; adjusted skewness and excess kurtosis), each
    correctly rounded from exact sums; inf where the value is beyond the
    double range."""
    n = len(xs)
    ints, lo = as_integers(xs)
    s1 = sum(ints)
    s2 = sum(v * v for v in ints)
    s3 = sum(v * v * v for v in ints)
    s4 = sum(v * v * v * v for v in ints)
    mean = Fraction(s1, n)
    m2 = s2 - 2 * mean * s1 + n * mean**2
    m3 = s3 - 3 * mean * s2 + 3 * mean**2 * s1 - n * mean**3
    m4 = s4 - 4 * mean * s3 + 6 * mean**2 * s2 - 4 * mean**3 * s1 + n * mean**4
    unit = Fraction(2) ** lo
    var = m2 / (n - 1)  # in units of 2^(2 lo)
    out = {"mean": to_float(mean * unit), "variance": to_float(var * unit * unit)}
    out["stddev"] = sqrt_float(var * unit * unit)
    # The shape statistics do not depend on the unit.
    skew_sq = Fraction(n * n, ((n - 1) * (n - 2)) ** 2) * m3 * m3 / var**3
    out["skewness"] = sqrt_float(skew_sq) if m3 >= 0 else -sqrt_float(skew_sq)
    if n == 3:
        return out, (mean, m2)
    out["kurtosis"] = to_float(
        Fraction(n * (n + 1), (n - 1) * (n - 2) * (n - 3)) * m4 / var**2
        - Fraction(3 * (n - 1) ** 2, (n - 2) * (n - 3))
    )
    return out, (mean, m2)


def exact_r(xs, ys):
    n = len(xs)
    a, _ = as_integers(xs)  # r does not depend on either unit
    b, _ = as_integers(ys)
    sa, sb = sum(a), sum(b)
    c = n * sum(u * v for u, v in zip(a, b)) - sa * sb
    saa = n * sum(u * u for u in a) - sa * sa
    sbb = n * sum(v * v for v in b) - sb * sb
    r = sqrt_float(Fraction(c * c, saa * sbb))
    return r if c >= 0 else -r


def to_float(q):
    try:
        return float(q)
    except OverflowError:
        return math.inf if q > 0 else -math.inf


def sqrt_float(q):
    """sqrt of a non-negative Fraction, to within an ulp."""
    num, den = q.numerator, q.denominator
    # 120 bits of quotient before the root.
    shift = max(0, 240 - (num.bit_length() - den.bit_length()))
    shift += shift & 1
    root = math.isqrt((num << shift) // den)
    return to_float(Fraction(root, 1 << (shift // 2)))


def rel_err(got, want):
    if math.isinf(want):
        return 0.0 if got == want else math.inf
    if want == 0:
        return abs(got)
    return abs(got - want) / abs(want)


# ---- the adversarial columns ---------------------------------------------------


def near_overflow(rng, n=3000):
    xs = [rng.choice([1e308, DBL_MAX, -DBL_MAX, 1.5e308, -1e308, 8.5e307]) for _ in range(n)]
    ys = [-x / 2 + rng.choice([0.0, 1e306, -2e306]) for x in xs]
    return xs, ys


def tight_spread(rng, n=20000):
    # 1e9 and a few ulps (1.2e-7) either side.
    xs = [1e9 + rng.choice([-3, -1, 0, 1, 1, 2, 5]) * 2.0**-23 for _ in range(n)]
    ys = [x + rng.choice([-2, 0, 1]) * 2.0**-23 for x in xs]
    return xs, ys


def last_digit(rng, n=20000):
    # 1234567.8901234x: the last digit skewed towards the top.
    digits = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 8, 8, 7, 6, 5, 4]
    ds = [rng.choice(digits) for _ in range(n)]
    xs = [float(f"1234567.8901234{d}") for d in ds]
    # (On y's own tiny scale sqrt(m2_x * m2_y) would fall below the 1e-10
    # under which r is reported as 0.)
    ys = [float(d + rng.choice([0, 1])) for d in ds]
    return xs, ys


def mixed_magnitudes(rng, n=20000):
    xs = [rng.choice([1e-9, -3e-5, 1.0, 7.25, 1e10, -2.5e12, 3e15]) * rng.random() for _ in range(n)]
    ys = [x * 3 + rng.random() for x in xs]
    return xs, ys


def million(rng, n=1_000_000):
    # An ordinary column at scale: 1e6 values around a mean far from 0.
    xs = [round(5e4 + rng.gauss(0, 1.0) ** 3 * 7, 3) for _ in range(n)]
    ys = [round(x * 0.5 + rng.gauss(0, 1.0), 3) for x in xs]
    return xs, ys


# (name, maker, bound on the relative error of mean/variance/stddev/r, bound
# on skewness and kurtosis)
SETS = [
    ("near_overflow", near_overflow, 1e-13, 1e-12),
    ("tight_spread", tight_spread, 1e-13, 1e-12),
    ("last_digit", last_digit, 1e-13, 1e-12),
    ("mixed_magnitudes", mixed_magnitudes, 1e-13, 1e-12),
    ("million", million, 1e-13, 1e-12),
]


@pytest.fixture(scope="module")
def data_sets():
    out = {}
    for name, make, _, _ in SETS:
        xs, ys = make(random.Random(name))
        out[name] = (xs, ys, exact_stats(xs)[0], exact_r(xs, ys))
    return out


def csv_profile(tmp_path, xs, ys):
    path = tmp_path / "m.csv"
    lines = ["x,y,t"] + [f"{x!r},{y!r},{'w' * (1 + i % 7)}" for i, (x, y) in enumerate(zip(xs, ys))]
    path.write_text("\n".join(lines) + "\n")
    return brisvel_core.profile(str(path), correlate=True)


def arrow_profile(xs, ys):
    pa = pytest.importorskip("pyarrow")
    from pyarrow.cffi import ffi

    profiler = brisvel_core.ArrowProfiler("m", len(xs))
    # Uneven batches, so partial results merge too.
    cuts = [0, 1, 7, len(xs) // 3, len(xs)]
    for a, b in zip(cuts, cuts[1:]):
        batch = pa.RecordBatch.from_pydict(
            {"x": pa.array(xs[a:b], pa.float64()), "y": pa.array(ys[a:b], pa.float64()),
             "t": pa.array(["w" * (1 + i % 7) for i in range(a, b)])})
        schema = ffi.new("struct ArrowSchema*")
        array = ffi.new("struct ArrowArray*")
        batch._export_to_c(int(ffi.cast("uintptr_t", array)), int(ffi.cast("uintptr_t", schema)))
        profiler.consume_batch(int(ffi.cast("uintptr_t", schema)), int(ffi.cast("uintptr_t", array)))
    return profiler.finalize()


def errors(profile, xs, want, want_r):
    col = {c.name: c for c in profile.columns}
    out = {k: rel_err(getattr(col["x"], k), v) for k, v in want.items()}
    if want_r is not None:
        rs = [c.r for c in profile.correlations if {c.col_a, c.col_b} == {"x", "y"}]
        out["r"] = rel_err(rs[0], want_r) if rs else math.inf
    lengths = [1 + i % 7 for i in range(len(xs))]
    # Mean text length: an exact integer sum, one division.
    out["mean_str_len"] = rel_err(col["t"].mean_str_len, float(Fraction(sum(lengths), len(lengths))))
    return out


@pytest.mark.parametrize("road", ["csv", "arrow"])
@pytest.mark.parametrize("name,make,bound,shape_bound", SETS, ids=[s[0] for s in SETS])
def test_moments_match_exact_arithmetic(data_sets, tmp_path, road, name, make, bound, shape_bound):
    xs, ys, want, want_r = data_sets[name]
    profile = csv_profile(tmp_path, xs, ys) if road == "csv" else arrow_profile(xs, ys)
    got = errors(profile, xs, want, want_r)
    for key, err in got.items():
        limit = shape_bound if key in ("skewness", "kurtosis") else bound
        assert err <= limit, f"{name} {road}: {key} relative error {err:.3g} ({got})"
    assert got["mean_str_len"] == 0


def test_near_overflow_mean_and_deviation_are_finite(tmp_path):
    # Two values: the mean is half their sum, which overflows when summed.
    xs = [DBL_MAX, DBL_MAX / 2, -DBL_MAX / 4]
    path = tmp_path / "big.csv"
    path.write_text("x\n" + "\n".join(repr(x) for x in xs) + "\n")
    col = brisvel_core.profile(str(path)).columns[0]
    want = exact_stats(xs)[0]
    assert col.mean == pytest.approx(want["mean"], rel=1e-15)
    assert col.stddev == pytest.approx(want["stddev"], rel=1e-15)
    assert math.isinf(col.variance) and math.isinf(want["variance"])
    assert col.skewness == pytest.approx(want["skewness"], rel=1e-14)


FORCED_SCRIPT = """
import sys
import brisvel_core
p = brisvel_core.profile(sys.argv[1], correlate=True)
for c in p.columns:
    print(c.name, *(getattr(c, k).hex() for k in ("mean", "variance", "stddev", "skewness", "kurtosis")))
for c in p.correlations:
    print(c.col_a, c.col_b, c.r.hex())
"""


def test_vector_variants_give_identical_moments(tmp_path):
    # Columns of every adversarial kind side by side, with gaps, so that
    # pairs see different rows; the pair feeder and the column blocks must
    # give the same bits with the vector code and without.
    import os
    import subprocess
    import sys

    rng = random.Random(5)
    makers = [near_overflow, tight_spread, last_digit, mixed_magnitudes]
    cols = []
    for make in makers:
        xs, ys = make(rng, 3001)
        cols += [xs, ys]
    lines = [",".join(f"c{i}" for i in range(len(cols)))]
    for r in range(3001):
        lines.append(",".join("" if rng.random() < 0.1 else repr(c[r]) for c in cols))
    path = tmp_path / "v.csv"
    path.write_text("\n".join(lines) + "\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(brisvel_core.__file__), env.get("PYTHONPATH", "")])

    def run(force):
        env["VORNA_FORCE_SCALAR"] = force
        return subprocess.run([sys.executable, "-c", FORCED_SCRIPT, str(path)], env=env,
                              capture_output=True, text=True, check=True).stdout

    scalar = run("1")
    assert run("0") == scalar
    assert "nan" not in scalar and len(scalar.splitlines()) > len(cols)
