"""The HTML report in a real browser (headless Chromium): the page runs
without console errors, every histogram gets a box, hostile names stay text,
and a screenshot is kept under the test's temporary folder."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

import vorna

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "sample.csv"
NASTY_NAME = "<script>alert(1)</script>"


def _chromium():
    path = os.environ.get("VORNA_CHROMIUM") or shutil.which("chromium") \
        or shutil.which("chromium-browser")
    if path:
        return path
    if os.environ.get("CI") == "true":
        pytest.fail("chromium is not installed; CI needs it (scripts/run_tests.sh installs it)")
    pytest.skip("chromium is not installed (apt-get install chromium); the browser test needs it")


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    exe = _chromium()
    profile_dir = tmp_path_factory.mktemp("chromium-profile")

    def run(url, *flags):
        done = subprocess.run(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--no-first-run", "--disable-extensions", f"--user-data-dir={profile_dir}",
             "--enable-logging=stderr", "--v=0", *flags, url],
            capture_output=True, text=True, timeout=120)
        console = [line for line in done.stderr.splitlines() if ":CONSOLE" in line]
        return done, console

    return run


def _wide_csv(path, ncols=300, nrows=40):
    # int, float and text columns in turn, plus a hostile name.
    names = [NASTY_NAME if j == 7 else f"col_{j}" for j in range(ncols)]
    lines = [",".join(names)]
    for i in range(nrows):
        cells = []
        for j in range(ncols):
            kind = j % 3
            cells.append(str(i * (j + 1) % 97) if kind == 0
                         else f"{(i * 7 + j) % 13 / 3:.3f}" if kind == 1 else f"w{(i + j) % 5}")
        lines.append(",".join(cells))
    path.write_text("\n".join(lines) + "\n")


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    out = tmp_path_factory.mktemp("pages")
    wide_csv = out / "wide300.csv"
    _wide_csv(wide_csv)
    found = {}
    for key, source in (("sample", SAMPLE), ("wide", wide_csv)):
        p = vorna.profile(str(source))
        expected = sum(1 for c in p.columns
                       if c.type_str in ("int", "float") and sum(c.histogram_bins) > 0)
        target = out / f"{key}.html"
        p.to_html(target)
        found[key] = (target, expected)
    return found


def test_harness_sees_console_errors(browser, tmp_path):
    # The check below is only worth something if a broken page is noticed.
    page = tmp_path / "broken.html"
    page.write_text("<!DOCTYPE html><p>x</p><script>missingFunction();</script>")
    _, console = browser(page.as_uri(), "--dump-dom")
    assert any("missingFunction" in line for line in console)


@pytest.mark.parametrize("key", ["sample", "wide"])
def test_report_in_chromium(browser, pages, key, tmp_path):
    path, expected = pages[key]
    done, console = browser(path.as_uri() + "#check-layout", "--dump-dom")
    assert done.returncode == 0, done.stderr[-2000:]
    assert console == []
    dom = done.stdout
    body = re.search(r"<body([^>]*)>", dom).group(1)
    # the page's own script ran, opened every card and measured the histograms
    assert f'data-histograms="{expected}"' in body and expected > 0
    assert 'data-empty-histograms=""' in body
    assert dom.count("<script") == 1
    if key == "wide":
        assert "&lt;script&gt;alert(1)&lt;/script&gt;" in dom
    shot = tmp_path / f"{key}.png"
    done, console = browser(path.as_uri(), f"--screenshot={shot}", "--window-size=1280,1600")
    assert console == []
    data = shot.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 20000
