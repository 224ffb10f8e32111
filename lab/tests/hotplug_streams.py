"""Programs that report devices coming and going, read as they print, for the hot-plug tests.

`UdevEvents` is udev's own account (`udevadm monitor --udev --property`), `KaveloMonitor` the SDK's
(`kavelo monitor --json --list`). Both run in the background from `with` to its end; every wait is
bounded, and the program is ended (SIGINT, then SIGKILL) when the block is left.
"""
import json
import signal
import subprocess
import threading
import time

import lab


class LineStream:
    """A program whose standard output is read line by line on a thread of its own."""

    def __init__(self, args, what):
        self.args = [str(a) for a in args]
        self.what = what
        self._lines = []
        self._changed = threading.Condition()
        self._process = None
        self._reader = None
        self.errors = ""

    def __enter__(self):
        self._process = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._error_reader = threading.Thread(target=self._read_errors, daemon=True)
        self._error_reader.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        if self._process is None or self._process.poll() is not None:
            return
        self._process.send_signal(signal.SIGINT)
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait(timeout=10)
        self._reader.join(timeout=5)
        self._error_reader.join(timeout=5)

    def _read(self):
        for line in self._process.stdout:
            with self._changed:
                self._lines.append(line.rstrip("\n"))
                self._changed.notify_all()

    def _read_errors(self):
        for line in self._process.stderr:
            self.errors += line

    def lines(self):
        with self._changed:
            return list(self._lines)

    def wait_for(self, predicate, limit, what):
        """Waits until `predicate(lines)` gives something true (which it returns), at most `limit` s."""
        deadline = time.monotonic() + limit
        with self._changed:
            while True:
                value = predicate(list(self._lines))
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0 or self._process.poll() is not None and not self._reader.is_alive():
                    raise AssertionError(f"{self.what}: {what} not seen within {limit} s; it printed:\n"
                                         + "\n".join(self._lines) + f"\nstandard error:\n{self.errors}")
                self._changed.wait(min(left, 0.5))


class UdevEvents(LineStream):
    """udev's events of the video4linux subsystem, after its rules ran, with their properties."""

    def __init__(self):
        super().__init__(["udevadm", "monitor", "--udev", "--property", "--subsystem-match=video4linux"],
                         "udevadm monitor")

    def __enter__(self):
        super().__enter__()
        # udevadm names each source once it listens to it.
        self.wait_for(lambda lines: any(line.startswith("UDEV - ") for line in lines), 20, "its greeting")
        return self

    def events(self):
        """Each event as its properties (ACTION, DEVPATH, DEVNAME, ID_V4L_PRODUCT, ...), in order."""
        return self._parse(self.lines())

    @staticmethod
    def _parse(lines):
        events, current = [], None
        for line in lines:
            if line.startswith("UDEV  ["):
                current = {}
                events.append(current)
            elif current is not None and "=" in line:
                key, value = line.split("=", 1)
                current[key] = value
            elif not line:
                current = None
        return events

    def wait_for_event(self, action, devpath_prefix, after=0, devname=None):
        """The first complete event `action` of a device below `devpath_prefix` (and of node `devname`
        when given: a camera's nodes come and go in no fixed order), from the `after`-th on."""
        def found(lines):
            events = self._parse(lines)
            # An event is complete once the empty line after it came (or another one began).
            complete = events if lines and not lines[-1] else events[:-1]
            for event in complete[after:]:
                if (event.get("ACTION") == action and event.get("DEVPATH", "").startswith(devpath_prefix)
                        and devname in (None, event.get("DEVNAME"))):
                    return event
            return None
        return self.wait_for(found, 30, f"udev's '{action}' of {devname or devpath_prefix}")


class KaveloMonitor(LineStream):
    """`kavelo monitor --json --list`: one JSON document a line."""

    def __init__(self):
        super().__init__([lab.KAVELO, "monitor", "--json", "--list"], "kavelo monitor")

    def events(self):
        return [json.loads(line) for line in self.lines()]

    def wait_for_events(self, count, what):
        return self.wait_for(lambda lines: [json.loads(line) for line in lines] if len(lines) >= count else None,
                             30, what)
