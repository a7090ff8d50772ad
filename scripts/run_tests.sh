#!/usr/bin/env bash
# Installs what the tests need, then runs every test: the C++ suite (plain,
# under AddressSanitizer + UndefinedBehaviorSanitizer, and its threaded part
# under ThreadSanitizer), the Python suite against the installed package,
# and the fuzz targets for a minute each.
# Exits non-zero on the first failure.
#
#   bash scripts/run_tests.sh
#
# PYTHON picks the interpreter (default python3); VORNA_JOBS the build
# parallelism (default 2); VORNA_FUZZ_SECONDS the time per fuzz target.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

PY=${PYTHON:-python3}
JOBS=${VORNA_JOBS:-2}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore

step() { printf '\n==> %s\n' "$*"; }

# --- dependencies -------------------------------------------------------
apt_missing=()
[ -f /usr/include/gtest/gtest.h ] || apt_missing+=(libgtest-dev)
# The browser test renders the HTML report in headless Chromium.
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || apt_missing+=(chromium)
if [ ${#apt_missing[@]} -gt 0 ]; then
    step "installing ${apt_missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${apt_missing[@]}"
fi

missing=()
"$PY" -c 'import nanobind, sys; sys.exit(int(nanobind.__version__.split(".")[0]) < 3)' 2>/dev/null \
    || missing+=("nanobind>=3")
"$PY" -c 'import scikit_build_core' 2>/dev/null || missing+=("scikit-build-core>=0.10")
"$PY" -c 'import pytest' 2>/dev/null || missing+=("pytest>=7")
"$PY" -c 'import pyarrow.json as j; j.open_json' 2>/dev/null || missing+=("pyarrow>=19")
"$PY" -c 'import cffi' 2>/dev/null || missing+=("cffi")  # pyarrow.cffi, for the Arrow tests
"$PY" -c 'import jinja2' 2>/dev/null || missing+=("Jinja2>=3.0")  # the HTML report
"$PY" -c 'import rich' 2>/dev/null || missing+=("rich>=12")       # the terminal table
"$PY" -c 'import jsonschema' 2>/dev/null || missing+=("jsonschema>=4")
"$PY" -c 'import pandas' 2>/dev/null || missing+=("pandas>=2.2")   # data-frame inputs, to_pandas()
"$PY" -c 'import polars' 2>/dev/null || missing+=("polars>=1.0")   # data-frame inputs, to_polars()
# The optional file readers (vorna[all]) and openpyxl to write workbook fixtures.
"$PY" -c 'import fastexcel' 2>/dev/null || missing+=("fastexcel>=0.12")
"$PY" -c 'import zstandard' 2>/dev/null || missing+=("zstandard>=0.22")
"$PY" -c 'import isal' 2>/dev/null || missing+=("isal>=1.6")
"$PY" -c 'import charset_normalizer' 2>/dev/null || missing+=("charset-normalizer>=3")
"$PY" -c 'import openpyxl' 2>/dev/null || missing+=("openpyxl>=3")
# .xls and .xlsb fixtures: openpyxl writes only xlsx.
"$PY" -c 'import xlwt' 2>/dev/null || missing+=("xlwt>=1.3")
"$PY" -c 'import pyxlsbwriter' 2>/dev/null || missing+=("pyxlsbwriter>=0.1")
"$PY" -c 'import distributed, dask.dataframe' 2>/dev/null \
    || missing+=("dask[distributed,dataframe]>=2024.1")  # vorna.dask on a LocalCluster
command -v cmake >/dev/null || missing+=("cmake>=3.18")
command -v ninja >/dev/null || missing+=("ninja")
if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]}"
    "$PY" -m pip install "${missing[@]}"
fi

# --- the package ----------------------------------------------------------
step "pip install . (brisvel_core + vorna)"
CMAKE_BUILD_PARALLEL_LEVEL=$JOBS "$PY" -m pip install --no-build-isolation .

configure() {  # build-dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPython_EXECUTABLE="$("$PY" -c 'import sys; print(sys.executable)')" "$@"
    cmake --build "$dir" -j"$JOBS"
}

run_pytest() {  # pytest exits 5 when it collected nothing: that is a failure here
    local rc=0
    "$@" || rc=$?
    if [ "$rc" -eq 5 ]; then echo "pytest collected no tests" >&2; fi
    return "$rc"
}

# --- C++ tests ------------------------------------------------------------
step "C++ tests"
configure build/cpp-tests -DVORNA_BUILD_TESTS=ON -DVORNA_BUILD_MODULE=OFF
ctest --test-dir build/cpp-tests --output-on-failure --no-tests=error -j"$JOBS"

# --- sanitized: C++ tests and the extension module ------------------------
step "C++ tests and module under ASan + UBSan"
configure build/asan-py -DVORNA_SANITIZE=ON -DVORNA_BUILD_TESTS=ON -DVORNA_BUILD_MODULE=ON
ctest --test-dir build/asan-py --output-on-failure --no-tests=error -j"$JOBS"

# The interpreter is not instrumented, so the ASan runtime has to come first;
# libstdc++ too, or ASan cannot find the real __cxa_throw when the module
# throws. Leak checking is off: the interpreter keeps objects until exit.
# --capture=sys leaves file descriptor 2 alone, so a sanitizer report that
# aborts the process still reaches the log.
step "Python module tests against the sanitized module"
run_pytest env \
    LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    PYTHONPATH="$PWD/build/asan-py" \
    "$PY" -m pytest -q --capture=sys -p no:cacheprovider \
    tests/python/test_module.py tests/python/test_entry.py

# --- ThreadSanitizer: the pool, a chunk's ring and helper, the builder ------
# Only those tests are built (VORNA_TSAN picks them). halt_on_error: the
# first race fails the run with its report.
step "threaded C++ tests under ThreadSanitizer"
configure build/tsan -DVORNA_TSAN=ON -DVORNA_BUILD_TESTS=ON -DVORNA_BUILD_MODULE=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan --output-on-failure --no-tests=error -j"$JOBS"

# --- Python tests -----------------------------------------------------------
step "Python tests"
run_pytest "$PY" -m pytest -q tests/python

# --- fuzzing ----------------------------------------------------------------
# Each libFuzzer target for VORNA_FUZZ_SECONDS (default 60) under ASan and
# UBSan; scripts/fuzz.sh installs clang when it is missing.
step "fuzz targets, ${VORNA_FUZZ_SECONDS:-60} s each"
bash scripts/fuzz.sh "${VORNA_FUZZ_SECONDS:-60}"
