"""Profiles must not depend on how many chunks the file is cut into (so on
the machine's core count): the same file profiled with 1, 2, 3, 5 and 8
chunks (VORNA_THREADS) gives the same counts, kinds, extremes, exact value
sets and integer statistics, and moments equal up to rounding.

Histograms are left out: they come from value samples whose merge weights
depend on the chunks."""

import re

import pytest

import brisvel_core

THREAD_COUNTS = (1, 2, 3, 5, 8)


def profile_with(monkeypatch, capfd, path, threads, **kwargs):
    monkeypatch.setenv("VORNA_THREADS", str(threads))
    monkeypatch.setenv("VORNA_VERBOSE", "1")
    capfd.readouterr()
    p = brisvel_core.profile(path, show_progress=False, correlate=True, **kwargs)
    err = capfd.readouterr().err
    chunks = int(re.search(r"Profiler timing: (\d+) threads", err).group(1))
    return p, chunks


# ---- the forced chunk count ------------------------------------------------------


@pytest.mark.parametrize("threads", THREAD_COUNTS)
def test_forced_thread_count_cuts_that_many_chunks_in_a_small_file(write_file, monkeypatch,
                                                                   capfd, threads):
    path = write_file("small.csv", "a,b\n" + "".join(f"{i},x{i}\n" for i in range(200)))
    p, chunks = profile_with(monkeypatch, capfd, path, threads)
    assert chunks == threads and p.num_rows == 200
