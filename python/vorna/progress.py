"""Progress display for long profiles: a bar on standard error in a terminal,
an updating HTML line in a Jupyter notebook, nothing otherwise.

The bar appears only once the work has run for ``SHOW_AFTER`` seconds, so
short profiles print nothing; it is redrawn at most ``REDRAW_EVERY`` seconds
apart. ``show_progress=True`` shows it where someone can see it (a notebook,
or a standard error that is a terminal); ``"always"`` shows it whatever
standard error is; ``False`` never.

Multi-file runs do not exist yet: when they come, one bar should count the
bytes of all their files.
"""

import html
import sys
import time

__all__ = ["ProgressBar", "progress_bar"]

SHOW_AFTER = 0.5
REDRAW_EVERY = 0.1
BAR_WIDTH = 28


def _check_mode(show_progress):
    if show_progress is True or show_progress is False or show_progress == "always":
        return show_progress
    if isinstance(show_progress, str):
        raise ValueError(
            "show_progress must be True, False or 'always', got " + repr(show_progress)
        )
    raise TypeError(
        "show_progress must be True, False or 'always', got " + type(show_progress).__name__
    )


def _in_notebook():
    # Only when IPython is already loaded: a plain script never imports it.
    ipython = sys.modules.get("IPython")
    if ipython is None:
        return False
    try:
        shell = ipython.get_ipython()
    except Exception:
        return False
    return shell is not None and type(shell).__name__ == "ZMQInteractiveShell"


def _clock(seconds):
    seconds = int(seconds + 0.5)
    minutes, seconds = divmod(seconds, 60)
    hours, minutes = divmod(minutes, 60)
    if hours:
        return "%d:%02d:%02d" % (hours, minutes, seconds)
    return "%d:%02d" % (minutes, seconds)


class ProgressBar:
    """Callable as ``bar(done, total)`` (``total`` None when not known);
    ``close()`` ends the line.

    ``unit`` is ``"bytes"`` (shown in MB, with MB/s) or ``"rows"``.
    ``target`` is ``"terminal"`` (a stream, standard error by default) or
    ``"notebook"`` (an IPython display handle).
    """

    def __init__(self, label, unit="bytes", target="terminal", stream=None):
        self.label = label
        self.unit = unit
        self.target = target
        self.stream = stream
        self.started = time.monotonic()
        self.last_drawn = None
        self.shown = False
        self.done = 0
        self.total = 0  # None: not known (a stream read as it comes)
        self.finished = False
        self._handle = None

    def __call__(self, done, total):
        self.done, self.total = done, total
        now = time.monotonic()
        if now - self.started < SHOW_AFTER:
            return
        if self.last_drawn is not None and now - self.last_drawn < REDRAW_EVERY:
            return
        self.last_drawn = now
        self._draw(now)

    def close(self, finished=True):
        """Draws the last state (all done when ``finished``) if the bar was
        shown, and ends its line."""
        if not self.shown:
            return
        if finished:
            self.finished = True
            if self.total is not None:
                self.done = self.total
        self._draw(time.monotonic())
        if self.target == "terminal":
            stream = self.stream if self.stream is not None else sys.stderr
            stream.write("\n")
            stream.flush()

    def text(self, now=None):
        now = time.monotonic() if now is None else now
        elapsed = max(now - self.started, 1e-9)
        done, total = self.done, self.total
        rate = done / elapsed
        if total is None:  # a stream read as it comes: no total to aim at
            if self.unit == "bytes":
                amount, speed = "%.1f MB" % (done / 1e6), "%.1f MB/s" % (rate / 1e6)
            else:
                amount, speed = "{:,} rows".format(done), "{:,.0f} rows/s".format(rate)
            left = "done in " + _clock(elapsed) if self.finished else "%s so far" % _clock(elapsed)
            return "%s  %s  %s" % (amount, speed, left)
        total = max(total, 0)
        if self.unit == "bytes":
            amount = "%.1f/%.1f MB" % (done / 1e6, total / 1e6)
            speed = "%.1f MB/s" % (rate / 1e6)
        else:
            amount = "{:,}/{:,} rows".format(done, total)
            speed = "{:,.0f} rows/s".format(rate)
        if done >= total:
            left = "done in " + _clock(elapsed)
        elif rate > 0:
            left = _clock((total - done) / rate) + " left"
        else:
            left = "-:-- left"
        return "%s  %s  %s" % (amount, speed, left)

    def fraction(self):
        if self.total is None:
            return 1.0 if self.finished else 0.0
        return min(self.done / self.total, 1.0) if self.total > 0 else 0.0

    def _draw(self, now):
        self.shown = True
        if self.target == "notebook":
            self._draw_notebook(now)
            return
        stream = self.stream if self.stream is not None else sys.stderr
        filled = int(self.fraction() * BAR_WIDTH)
        bar = "#" * filled + "-" * (BAR_WIDTH - filled)
        stream.write("\r%s [%s] %3d%%  %s" % (self.label, bar, self.fraction() * 100, self.text(now)))
        stream.flush()

    def _draw_notebook(self, now):
        from IPython.display import HTML, display

        shown = HTML(
            "<div><code>%s</code> <progress value='%d' max='1000' style='width:20em'></progress>"
            " %s</div>"
            % (html.escape(self.label), int(self.fraction() * 1000), html.escape(self.text(now)))
        )
        if self._handle is None:
            self._handle = display(shown, display_id=True)
        else:
            self._handle.update(shown)


def progress_bar(show_progress, label, unit="bytes"):
    """The bar that ``show_progress`` asks for here, or None."""
    mode = _check_mode(show_progress)
    if mode is False:
        return None
    if _in_notebook():
        return ProgressBar(label, unit, target="notebook")
    if mode == "always":
        return ProgressBar(label, unit)
    try:
        tty = sys.stderr is not None and sys.stderr.isatty()
    except (AttributeError, ValueError):
        tty = False
    return ProgressBar(label, unit) if tty else None
