"""The vector kernel variant is chosen once per process, from the processor
and VORNA_FORCE_VARIANT (or VORNA_FORCE_SCALAR): each run below is a fresh
interpreter. Every variant must give the very same profile."""

import json
import os
import random
import re
import subprocess
import sys

import pytest

import brisvel_core

VARIANTS = ("scalar", "avx2", "avx512")

# Every public value of the profile and of its columns and correlations,
# floats as their exact hex, whatever attributes the classes have; the
# report with its timing left out.
SCRIPT = r"""
import json, re, sys
import brisvel_core

def values(obj):
    out = {}
    for name in dir(obj):
        if name.startswith("_") or name == "scan_time_ms":
            continue
        v = getattr(obj, name)
        if callable(v):
            continue
        if isinstance(v, float):
            v = v.hex()
        elif isinstance(v, (list, tuple)):
            v = [values(x) if hasattr(x, "__dict__") or type(x).__module__ == "brisvel_core"
                 else (x.hex() if isinstance(x, float) else x) for x in v]
        elif not isinstance(v, (int, str, bool, type(None))):
            v = repr(v)
        out[name] = v
    return out

p = brisvel_core.profile(sys.argv[1], correlate=True, escape_char=int(sys.argv[2]))
report = re.sub(r'"scan_time_ms": [^,\n]*', '"scan_time_ms": 0', p.to_json())
print(json.dumps({"report": report, "values": values(p)}, sort_keys=True))
"""


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def runs(variant, flags):
    return {
        "scalar": True,
        "avx2": "avx2" in flags,
        "avx512": {"avx2", "avx512f", "avx512bw"} <= flags,
    }[variant]


def make_rows(seed, multiline):
    rng = random.Random(seed)
    rows = ["id,x,n,flag,word,note"]
    for i in range(20000):
        v = rng.uniform(-1e6, 1e6)
        x = "" if i % 13 == 0 else f"{v:.6f}"
        # Tied to x, so that the pair is reported.
        n = "n/a" if i % 101 == 0 else str(int(v / 2000) + rng.randint(-50, 50))
        word = rng.choice(["red", '"x,y"', '"say ""hi"""', "NA", "", "blue"])
        note = "".join(rng.choice("abcdefgh ") for _ in range(rng.randint(0, 70)))
        if multiline and i % 500 == 0:  # the file is then one chunk
            note = '"two\nlines"'
        end = "\r" if i % 3 == 0 else ""
        rows.append(f"{i},{x},{n},{rng.choice(['true', 'false'])},{word},{note}{end}")
    return "\n".join(rows) + "\n"


def run(path, env_extra, escape=0):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORNA_FORCE_")}
    env.update(env_extra)
    module_dir = os.path.dirname(brisvel_core.__file__)
    env["PYTHONPATH"] = os.pathsep.join([module_dir, env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", SCRIPT, path, str(escape)], env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout), done.stderr


@pytest.mark.parametrize("threads,multiline", [("1", True), ("3", False)],
                         ids=["one_chunk_multiline", "three_chunks"])
@pytest.mark.parametrize("escape", [0, ord("\\")], ids=["no_escape", "backslash"])
def test_every_variant_gives_the_identical_profile(write_file, threads, multiline, escape):
    path = write_file("v.csv", make_rows(7, multiline))
    flags = cpu_flags()
    results = {}
    for variant in VARIANTS:
        got, err = run(path, {"VORNA_FORCE_VARIANT": variant, "VORNA_THREADS": threads}, escape)
        # A variant this processor runs is taken silently.
        assert ("VORNA_FORCE_VARIANT" in err) != runs(variant, flags), err
        results[variant] = got
    scalar = results["scalar"]
    assert scalar["values"]["num_rows"] == 20000
    assert len(scalar["values"]["columns"]) == 6 and scalar["values"]["correlations"]
    for variant in VARIANTS[1:]:
        assert results[variant]["report"] == scalar["report"], variant
        assert results[variant]["values"] == scalar["values"], variant
    # The old switch is still the scalar variant.
    assert run(path, {"VORNA_FORCE_SCALAR": "1", "VORNA_THREADS": threads}, escape)[0] == scalar


def test_missing_or_unknown_variant_is_said_once(write_file):
    path = write_file("v.csv", "a,b\n1,x\n2,y\n")
    flags = cpu_flags()
    missing = [v for v in VARIANTS if not runs(v, flags)]
    if missing:
        best = [v for v in VARIANTS if runs(v, flags)][-1]
        _, err = run(path, {"VORNA_FORCE_VARIANT": missing[-1]})
        assert err == (f"[vorna info] VORNA_FORCE_VARIANT={missing[-1]}: this processor lacks "
                       f"it; using {best}\n")
    got, err = run(path, {"VORNA_FORCE_VARIANT": "neon"})
    assert re.fullmatch(r"\[vorna info\] VORNA_FORCE_VARIANT=neon: not one of scalar, avx2, "
                        r"avx512; using (scalar|avx2|avx512)\n", err), err
    assert got["values"]["num_rows"] == 2
    # The old switch wins, silently, over anything the new one says.
    _, err = run(path, {"VORNA_FORCE_VARIANT": "neon", "VORNA_FORCE_SCALAR": "1"})
    assert err == ""
