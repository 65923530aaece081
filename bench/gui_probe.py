"""How long a program's GUI thread is busy, seen from outside, and how much its process grows.

GTK answers a window manager's _NET_WM_PING (a WM_PROTOCOLS client message sent to the window,
sent back to the root window) on its main loop, so the time a ping waits for its answer is time
the GUI thread spent on something else. A Probe pings its windows every few milliseconds, with
several pings outstanding at once, and keeps each ping's send and answer times; the intervals of
the pings that waited longer than an idle one does, merged, are the GUI thread's blocks.

The memory figures come from /proc: writing 5 to clear_refs resets the peak resident size
(VmHWM) to the present one, so a peak read after an operation is that operation's own.
"""

import ctypes
import select
import subprocess
import threading
import time
from pathlib import Path

_x = ctypes.cdll.LoadLibrary("libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]


def window_of(pid, timeout=20.0):
    """The visible X window of the process `pid`."""
    deadline = time.monotonic() + timeout
    while True:
        found = subprocess.run(["xdotool", "search", "--pid", str(pid), "--onlyvisible"],
                               capture_output=True, text=True).stdout.split()
        if found:
            return int(found[0])
        if time.monotonic() > deadline:
            raise SystemExit(f"process {pid} shows no window")
        time.sleep(0.1)


def child_named(parent_pid, name, timeout=20.0):
    """The pid of the child of `parent_pid` whose command name is `name` (up to 15 characters)."""
    deadline = time.monotonic() + timeout
    while True:
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat.rsplit(")", 1)[1].split()
            if fields[1] == str(parent_pid) and comm == name[:15]:
                return int(entry.name)
        if time.monotonic() > deadline:
            raise SystemExit(f"no process {name} under {parent_pid}")
        time.sleep(0.1)


def _status(pid):
    out = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if value.strip().endswith("kB"):
            out[key] = int(value.split()[0]) * 1024
    return out


class Memory:
    """The resident size of `pid` now, and its peak since the last reset."""

    def __init__(self, pid):
        self.pid = pid

    def reset_peak(self):
        Path(f"/proc/{self.pid}/clear_refs").write_text("5")
        return _status(self.pid)["VmRSS"]

    def now(self):
        return _status(self.pid)["VmRSS"]

    def peak(self):
        return _status(self.pid)["VmHWM"]


class Probe:
    """Pings `windows` (X window ids) every `interval` seconds on a connection of its own."""

    def __init__(self, windows, interval=0.004):
        self.windows = list(windows)
        self.interval = interval
        self._pings = {}   # number -> (window, sent)
        self._done = []    # (window, sent, answered)
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _run(self):
        display = _x.XOpenDisplay(None)
        if not display:
            raise SystemExit("no X display for the probe")
        root = _x.XDefaultRootWindow(display)
        protocols = _x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ping = _x.XInternAtom(display, b"_NET_WM_PING", 0)
        _x.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
        fd = _x.XConnectionNumber(display)
        number = 0
        next_send = time.monotonic()
        event = _XEvent()
        while not self._stop.is_set():
            now = time.monotonic()
            if now >= next_send:
                for window in self.windows:
                    number += 1
                    out = _XEvent()
                    out.xclient.type = CLIENT_MESSAGE
                    out.xclient.window = window
                    out.xclient.message_type = protocols
                    out.xclient.format = 32
                    out.xclient.l[0] = ping
                    out.xclient.l[1] = number
                    out.xclient.l[2] = window
                    _x.XSendEvent(display, window, 0, 0, ctypes.byref(out))
                    with self._lock:
                        self._pings[number] = (window, time.monotonic())
                _x.XFlush(display)
                next_send = now + self.interval
            select.select([fd], [], [], max(0.0, next_send - time.monotonic()))
            while _x.XPending(display):
                _x.XNextEvent(display, ctypes.byref(event))
                if event.type != CLIENT_MESSAGE or event.xclient.l[0] != ping:
                    continue
                answered = time.monotonic()
                with self._lock:
                    sent = self._pings.pop(event.xclient.l[1], None)
                    if sent:
                        self._done.append((sent[0], sent[1], answered))
        _x.XCloseDisplay(display)

    def mark(self):
        return time.monotonic()

    def idle_wait(self, window, seconds=1.0):
        """The median wait of a ping while nothing else happens."""
        start = self.mark()
        time.sleep(seconds)
        waits = sorted(a - s for w, s, a in self._records(window, start, self.mark()))
        return waits[len(waits) // 2] if waits else 0.0

    def _records(self, window, start, end):
        with self._lock:
            done = [r for r in self._done if r[0] == window and r[1] >= start and r[1] <= end]
            # A ping still unanswered at the end waited at least until then.
            now = time.monotonic()
            done += [(w, s, now) for w, s in self._pings.values() if w == window and start <= s <= end]
        return done

    def blocks(self, window, start, end, idle):
        """The GUI thread's blocks between `start` and `end` (marks), as merged intervals of the
        pings that waited more than `idle` plus 10 ms; gives (total seconds, longest seconds)."""
        slow = sorted((s, a) for w, s, a in self._records(window, start, end) if a - s > idle + 0.010)
        merged = []
        for s, a in slow:
            if merged and s <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], a)
            else:
                merged.append([s, a])
        lengths = [a - s for s, a in merged]
        return sum(lengths), max(lengths, default=0.0)

    def settle(self, window, start):
        """Waits until every ping sent to `window` since `start` has its answer."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with self._lock:
                if not any(w == window and s >= start for w, s in self._pings.values()):
                    return
            time.sleep(0.01)
