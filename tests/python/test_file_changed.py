"""A file cut by another process while it is profiled: the interpreter lives
on, and the profile either finished before the cut (and equals the profile
of the whole file) or fails with the RuntimeError that names the file."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

# Runs in its own interpreter, under faulthandler (which puts its own SIGBUS
# handler in front), so that a crash shows as a signal and not as a dead test
# run. The first progress tick of vorna.profile (the mapping exists, the
# chunk tasks have started) tells a cutter process to truncate the file.
SCRIPT = textwrap.dedent(
    r"""
    import json, os, shutil, subprocess, sys
    import vorna

    source, path = sys.argv[1], sys.argv[2]

    def summary(p):
        d = json.loads(p.to_json())
        return {k: v for k, v in d.items() if "time" not in k and k not in ("file_path", "file_name")}

    whole = summary(vorna.profile(source, show_progress=False))
    CUT = "import os, sys, time; sys.stdin.readline(); time.sleep(float(sys.argv[3])); os.truncate(sys.argv[1], int(sys.argv[2]))"

    class Trigger:
        # Stands in for the progress bar: vorna.profile calls it on the tick.
        def __init__(self, cutter):
            self.cutter = cutter
        def __call__(self, done, total):
            if self.cutter.stdin is not None and not self.cutter.stdin.closed:
                self.cutter.stdin.write(b"go\n")
                self.cutter.stdin.close()
        def close(self, finished=True):
            pass

    size = os.path.getsize(source)
    for keep in (0, size // 2):
        for delay in ("0", "0.005", "0.02"):
            shutil.copyfile(source, path)
            cutter = subprocess.Popen([sys.executable, "-c", CUT, path, str(keep), delay],
                                      stdin=subprocess.PIPE)
            vorna.progress_bar = lambda *a, **k: Trigger(cutter)
            try:
                got = summary(vorna.profile(path))
                outcome = "same" if got == whole else "different"
            except RuntimeError as e:
                outcome = "changed" if str(e) == "[vorna] The file changed while it was being read: " + path else "error: " + str(e)
            if cutter.stdin is not None and not cutter.stdin.closed:
                cutter.stdin.close()
            cutter.wait()
            print(json.dumps([keep, delay, outcome]), flush=True)

    # The same thread and its pool profile again.
    again = summary(vorna.profile(source, show_progress=False))
    for key in whole:
        if again[key] != whole[key]:
            print("differs:", key, str(whole[key])[:300], str(again[key])[:300], file=sys.stderr)
    print(json.dumps(["again", again == whole]))
    """
)


def write_table(path, rows):
    with open(path, "w") as f:
        f.write("id,value,ratio,name\n")
        for start in range(0, rows, 10000):
            f.write("".join(
                "%d,%d,%.3f,name%d\n" % (i, i * 7 % 1000, i / 7.0, i % 5000)
                for i in range(start, min(start + 10000, rows))
            ))


def test_a_file_cut_by_another_process_fails_the_profile_not_the_interpreter(tmp_path):
    source = str(tmp_path / "whole.csv")
    write_table(source, 700000)  # about 25 MB
    path = str(tmp_path / "cut.csv")
    run = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", SCRIPT, source, path],
        capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 0, (run.returncode, run.stderr[-2000:])
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    outcomes = [line[2] for line in lines[:-1]]
    assert len(outcomes) == 6
    assert set(outcomes) <= {"same", "changed"}, lines
    assert "changed" in outcomes, lines  # the cut landed inside a build at least once
    assert lines[-1] == ["again", True]
