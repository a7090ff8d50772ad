"""Cost of the progress bar and of Ctrl-C checks, side by side.

    python bench/bench_progress.py FILE.csv [--runs 5] [--baseline DIR]

Times, each in fresh interpreters taking turns round by round (so machine
noise spreads evenly): brisvel_core.profile (no tick hook), vorna.profile
with show_progress=False (signal checks every 25 ms), and vorna.profile with
the bar forced (drawn to /dev/null). --baseline DIR adds brisvel_core.profile
from another build of the module (a directory holding brisvel_core*.so, say
one built from main). Prints the median seconds of each and its ratio to the
first, and the median of the per-round ratios.

    python bench/bench_progress.py --interrupt FILE.csv [--runs 5]

Measures the time from a SIGINT sent to a child that profiles FILE to the
KeyboardInterrupt it raises (the median over the runs).
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

CHILD = r"""
import os, sys, time
path, mode, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
if mode == "baseline" or mode == "core":
    import brisvel_core
    run = lambda: brisvel_core.profile(path, show_progress=False)
else:
    import vorna
    show = False if mode == "ticks" else "always"
    if mode == "bar":
        sys.stderr = open(os.devnull, "w")
    run = lambda: vorna.profile(path, show_progress=show)
for _ in range(runs):
    t0 = time.perf_counter()
    run()
    print(time.perf_counter() - t0, flush=True)
"""

INTERRUPT_CHILD = r"""
import sys, time
import vorna
path = sys.argv[1]
vorna.profile(path, show_progress=False)
print("ready", flush=True)
try:
    while True:
        vorna.profile(path, show_progress=False)
except KeyboardInterrupt:
    print(time.time(), flush=True)
"""


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def time_modes(path, runs, baseline):
    modes = (["baseline"] if baseline else []) + ["core", "ticks", "bar"]
    times = {m: [] for m in modes}
    for _ in range(runs):
        for mode in modes:
            env = dict(os.environ)
            if mode == "baseline":
                env["PYTHONPATH"] = baseline
            out = subprocess.run(
                [sys.executable, "-c", CHILD, path, mode, "1"],
                env=env, capture_output=True, text=True, check=True,
            ).stdout
            times[mode].extend(float(x) for x in out.split())
    # The ratio of medians, and the median of the ratios within each round
    # (paired: robust to load that changes between rounds).
    first = statistics.median(times[modes[0]])
    for mode in modes:
        med = statistics.median(times[mode])
        paired = statistics.median(t / b for t, b in zip(times[mode], times[modes[0]]))
        print(f"{mode:9s} median {med:.3f} s  ratio {med / first:.3f}  paired {paired:.3f}  "
              f"runs {' '.join(f'{t:.3f}' for t in times[mode])}")


def time_interrupts(path, runs):
    latencies = []
    for _ in range(runs):
        child = subprocess.Popen([sys.executable, "-c", INTERRUPT_CHILD, path],
                                 stdout=subprocess.PIPE, text=True)
        child.stdout.readline()
        time.sleep(0.15)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        caught = float(child.stdout.readline())
        child.wait()
        latencies.append(caught - sent)
    print(f"SIGINT to KeyboardInterrupt: median {statistics.median(latencies) * 1000:.0f} ms, "
          f"max {max(latencies) * 1000:.0f} ms over {runs} runs")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", help="directory of another brisvel_core build")
    parser.add_argument("--interrupt", action="store_true")
    args = parser.parse_args()
    warm(args.path)
    if args.interrupt:
        time_interrupts(args.path, args.runs)
    else:
        time_modes(args.path, args.runs, args.baseline)


if __name__ == "__main__":
    main()
