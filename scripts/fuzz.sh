#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan + UBSan) and
# runs each for SECONDS (default 60), one process at a time. Fails when a
# target crashes, reports a sanitizer error or leaks; the input that did it
# is left in build/fuzz-artifacts/.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# TARGET names a target (a file tests/fuzz/TARGET.cpp); default all. Each run starts from
# the seeds of tests/fuzz/make_seeds.py, the saved inputs of
# tests/fuzz/corpus/<target>/ (every input that once failed, kept as a
# regression) and what earlier runs here found (build/fuzz-corpus/).
# CLANG picks the clang version (default 19, Debian 12's newest; it and its
# libFuzzer runtime are installed when missing). VORNA_JOBS sets
# the build parallelism (default 2).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
ALL=()
for f in tests/fuzz/fuzz_*.cpp; do ALL+=("$(basename "$f" .cpp)"); done
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL[@]}")
JOBS=${VORNA_JOBS:-2}
PY=${PYTHON:-python3}

# Largest input per target: enough for several records, row blocks or
# batches, small enough to keep executions fast.
max_len() {
    case $1 in
        fuzz_csv_pipeline) echo 4096 ;;
        fuzz_record_loops) echo 8192 ;;
        fuzz_parse_number) echo 512 ;;
        fuzz_iso_datetime) echo 64 ;;
        fuzz_arrow_batch) echo 2048 ;;
        fuzz_partial_decode) echo 4096 ;;
        fuzz_utf8_prefix) echo 2048 ;;
        *) echo 4096 ;;
    esac
}

# --- clang with libFuzzer ---------------------------------------------------
pick_clang() {
    local v
    for v in ${CLANG:-19}; do
        if command -v "clang++-$v" >/dev/null &&
            [ -n "$(ls /usr/lib/llvm-"$v"/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ]; then
            echo "$v"
            return
        fi
    done
}
VER=$(pick_clang)
if [ -z "$VER" ]; then
    VER=${CLANG:-19}
    echo "==> installing clang-$VER and libclang-rt-$VER-dev (libFuzzer)"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
        "clang-$VER" "libclang-rt-$VER-dev"
fi

# --- build --------------------------------------------------------------------
BUILD=build/fuzz
# No C++ modules here: without it CMake wants clang-scan-deps for C++20.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="clang++-$VER" -DCMAKE_CXX_SCAN_FOR_MODULES=OFF \
    -DVORNA_BUILD_FUZZ=ON -DVORNA_BUILD_MODULE=OFF -DVORNA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"

SEEDS=build/fuzz-seeds
rm -rf "$SEEDS"
"$PY" tests/fuzz/make_seeds.py "$SEEDS"
mkdir -p build/fuzz-artifacts build/fuzz-logs
# Stack traces with function names and lines.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x "/usr/lib/llvm-$VER/bin/llvm-symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-$VER/bin/llvm-symbolizer
fi

# --- runs -----------------------------------------------------------------------
failed=()
for t in "${TARGETS[@]}"; do
    corpus=build/fuzz-corpus/$t
    mkdir -p "$corpus" "$SEEDS/$t"
    dirs=("$corpus" "$SEEDS/$t")
    [ -d "tests/fuzz/corpus/$t" ] && dirs+=("tests/fuzz/corpus/$t")
    log=build/fuzz-logs/$t.log
    printf '\n==> %s: %s s, max_len %s\n' "$t" "$SECONDS_EACH" "$(max_len "$t")"
    rc=0
    # New inputs go to the first directory only; the others are read.
    # -len_control=0: long inputs from the start, or a one-minute run would
    # hardly pass the 64-byte blocks of the vector loops.
    ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        "$BUILD/$t" -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" \
        -len_control=0 -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="build/fuzz-artifacts/$t-" "${dirs[@]}" >"$log" 2>&1 || rc=$?
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    if [ "$rc" -ne 0 ]; then
        failed+=("$t")
        echo "FAILED (exit $rc); last lines of $log:"
        tail -n 40 "$log"
        ls -1 build/fuzz-artifacts/"$t"-* 2>/dev/null | sed 's/^/  input: /' || true
    else
        echo "ok: ${execs:-?} executions; $(echo "${done_line:-no final line}" | tr -s "[:space:]" " ")"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets failed: ${failed[*]}" >&2
    exit 1
fi
