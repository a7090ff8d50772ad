"""Progress and Ctrl-C: the bar of vorna.profile, and a profile stopped by a
real SIGINT that leaves the thread ready for the next one."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import types

import pytest

import brisvel_core
import vorna
from vorna import progress


def summary(p):
    d = json.loads(p.to_json())
    return {k: v for k, v in d.items() if "time" not in k and k not in ("file_path", "file_name")}


@pytest.fixture(scope="module")
def big_csv(tmp_path_factory):
    """About 25 MB: long enough that a signal lands inside the build."""
    path = str(tmp_path_factory.mktemp("progress") / "big.csv")
    with open(path, "w") as f:
        f.write("id,value,ratio,name\n")
        for start in range(0, 700000, 10000):
            f.write("".join(
                "%d,%d,%.3f,name%d\n" % (i, i * 7 % 1000, i / 7.0, i % 5000)
                for i in range(start, start + 10000)
            ))
    return path


@pytest.fixture
def bar_at_once(monkeypatch):
    monkeypatch.setattr(progress, "SHOW_AFTER", 0.0)
    monkeypatch.setattr(progress, "REDRAW_EVERY", 0.0)


def test_sigint_inside_the_build_raises_keyboard_interrupt_and_the_thread_profiles_again(big_csv):
    whole = summary(brisvel_core.profile(big_csv))
    seen = []

    def on_progress(done, total):
        seen.append((done, total))
        if len(seen) == 1:  # the tasks have started: a real SIGINT to this process
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        brisvel_core.profile_with_progress(big_csv, on_progress)
    assert seen[0] == (0, os.path.getsize(big_csv))
    assert summary(vorna.profile(big_csv, show_progress=False)) == whole


def test_an_exception_from_the_callback_stops_the_build(big_csv, write_file):
    def on_progress(done, total):
        raise ValueError("stop here")

    with pytest.raises(ValueError, match="stop here"):
        brisvel_core.profile_with_progress(big_csv, on_progress)
    p = brisvel_core.profile_with_progress(write_file("a.csv", "a,b\n1,2\n"), lambda d, t: None)
    assert p.num_rows == 1


# A child that profiles in a loop until the parent's SIGINT; it prints when
# the KeyboardInterrupt reached it, and whether the next profile is whole.
CHILD = textwrap.dedent(
    r"""
    import json, sys, time
    import vorna
    path = sys.argv[1]
    first = vorna.profile(path, show_progress=False).num_rows
    print("ready", flush=True)
    try:
        while True:
            vorna.profile(path, show_progress=False)
    except KeyboardInterrupt:
        caught = time.time()
    print(json.dumps([caught, vorna.profile(path, show_progress=False).num_rows == first]), flush=True)
    """
)


def test_a_real_ctrl_c_stops_vorna_profile_quickly(big_csv):
    child = subprocess.Popen([sys.executable, "-c", CHILD, big_csv],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.05)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        caught, again = json.loads(child.stdout.readline())
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
    assert again is True
    # Within 0.2 s on an idle machine; loose here, where the machine is shared.
    assert caught - sent < 5.0, caught - sent


def test_a_forced_bar_writes_to_stderr(big_csv, capfd, bar_at_once):
    p = vorna.profile(big_csv, show_progress="always")
    err = capfd.readouterr().err
    assert p.num_rows == 700000
    assert "big.csv [" in err and "MB/s" in err and err.endswith("\n")
    last = err.rstrip("\n").split("\r")[-1]
    size_mb = "%.1f/%.1f MB" % (os.path.getsize(big_csv) / 1e6, os.path.getsize(big_csv) / 1e6)
    assert "100%" in last and size_mb in last and "done in" in last


@pytest.mark.parametrize("show", [True, False])
def test_no_bar_when_stderr_is_not_a_terminal_or_when_off(big_csv, capfd, bar_at_once, show):
    vorna.profile(big_csv, show_progress=show)
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("show, error", [("sometimes", ValueError), (1, TypeError), (None, TypeError)])
def test_show_progress_refuses_other_values(write_file, show, error):
    with pytest.raises(error, match="show_progress"):
        vorna.profile(write_file("a.csv", "a\n1\n"), show_progress=show)


def test_the_arrow_road_counts_rows(capfd, bar_at_once):
    pa = pytest.importorskip("pyarrow")
    table = pa.table({"x": list(range(5000)), "s": ["v%d" % (i % 7) for i in range(5000)]})
    # A table knows its row count; a reader is not read ahead to count it.
    p = vorna.profile(pa.Table.from_batches(table.to_batches(max_chunksize=1000)), name="t",
                      show_progress="always")
    err = capfd.readouterr().err
    assert p.num_rows == 5000
    assert "1,000/5,000 rows" in err and "5,000/5,000 rows" in err
    p = vorna.profile(table.to_reader(max_chunksize=1000), name="t", show_progress="always")
    err = capfd.readouterr().err
    assert p.num_rows == 5000
    assert "\rt [" in err and " 1,000 rows " in err and " 5,000 rows " in err
    assert "/5,000" not in err


def test_in_a_notebook_the_bar_is_an_updating_display(monkeypatch, write_file, bar_at_once):
    shown = []

    class Handle:
        def update(self, obj):
            shown.append(("update", obj))

    class ZMQInteractiveShell:
        pass

    display_module = types.ModuleType("IPython.display")
    display_module.HTML = lambda text: text
    display_module.display = lambda obj, display_id: shown.append(("display", obj)) or Handle()
    ipython = types.ModuleType("IPython")
    ipython.get_ipython = ZMQInteractiveShell
    ipython.display = display_module
    monkeypatch.setitem(sys.modules, "IPython", ipython)
    monkeypatch.setitem(sys.modules, "IPython.display", display_module)

    vorna.profile(write_file("a<b>.csv", "a\n" + "1\n" * 1000), show_progress=True)
    assert shown[0][0] == "display" and all(kind == "update" for kind, _ in shown[1:])
    assert "<progress" in shown[-1][1] and "a&lt;b&gt;.csv" in shown[-1][1]
    assert "value='1000'" in shown[-1][1]


def test_a_terminal_gets_the_bar_without_being_asked(write_file):
    pty = pytest.importorskip("pty")
    path = write_file("t.csv", "a,b\n" + "1,2\n" * 5000)
    script = (
        "import sys, vorna; from vorna import progress; progress.SHOW_AFTER = 0.0; "
        "vorna.profile(sys.argv[1]); print('isatty', sys.stderr.isatty())"
    )
    master, slave = pty.openpty()
    try:
        run = subprocess.run([sys.executable, "-c", script, path], stderr=slave,
                             stdout=subprocess.PIPE, text=True, timeout=60)
        os.close(slave)
        slave = None
        seen = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other end is closed
                break
            if not chunk:
                break
            seen += chunk
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    assert run.stdout.strip() == "isatty True"
    assert b"t.csv [" in seen and b"100%" in seen
