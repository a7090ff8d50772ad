"""vorna.dask on a real LocalCluster of two worker processes: files, byte
ranges of a file and a dask data frame against the single-process profile,
and a worker killed while it profiles."""

import os
import signal
import threading
import time

import pytest

distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")

import pandas as pd  # noqa: E402

import vorna as vn  # noqa: E402
import vorna.dask  # noqa: E402
from test_partial import HEADER, assert_same_profile, mixed_rows  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("dask_files")
    for k in range(6):
        rows = mixed_rows(20000, seed=10 + k)
        (d / f"day{k}.csv").write_text(HEADER + "\n" + "\n".join(rows) + "\n")
    return str(d)


def test_files_and_ranges_equal_one_process(client, files):
    want = vn.profile(files)
    assert_same_profile(vorna.dask.profile(files, client=client), want)
    # Every file cut into byte ranges as well: many more, smaller tasks.
    assert_same_profile(vorna.dask.profile(files, client=client, range_bytes=200_000), want)


def test_dask_dataframe_partitions(client):
    frame = pd.DataFrame({
        "i": range(50000),
        "x": [((k * 7919) % 1000) / 7.0 for k in range(50000)],
        "s": [f"v{k % 321}" for k in range(50000)],
    })
    ddf = dd.from_pandas(frame, npartitions=5)
    got = vorna.dask.profile(ddf, client=client, name="frame")
    assert_same_profile(got, vn.profile(frame))


def test_worker_killed_midway_changes_nothing(client, files):
    want = vn.profile(files)
    pids = client.run(os.getpid)  # worker address -> process id
    result = {}

    def run():
        result["profile"] = vorna.dask.profile(files, client=client, range_bytes=100_000)

    t = threading.Thread(target=run)
    t.start()
    victim = None
    deadline = time.monotonic() + 30
    while victim is None and time.monotonic() < deadline and t.is_alive():
        busy = [addr for addr, keys in client.processing().items() if keys and addr in pids]
        if busy:
            victim = pids[busy[0]]
            os.kill(victim, signal.SIGKILL)
        else:
            time.sleep(0.005)
    t.join(120)
    assert victim is not None, "no task was running to kill a worker under"
    assert not t.is_alive()
    assert_same_profile(result["profile"], want)
    client.wait_for_workers(2, timeout=60)


def test_tasks_spread_evenly_over_worker_threads(client):
    # Equal ranges split evenly; unequal files balanced by bytes, the
    # largest placed first.
    from collections import Counter

    from vorna.dask import _placement

    assert sorted(Counter(_placement(client, [100] * 8)).values()) == [4, 4]
    places = _placement(client, [70, 10, 10, 10, 30, 30])
    load = Counter()
    for size, place in zip([70, 10, 10, 10, 30, 30], places):
        load[place] += size
    assert sorted(load.values()) == [80, 80]
