"""Runs the flows of one end-to-end test file and reports them.

A test file defines flows with @flow and ends with `harness.main()`. Each flow gets the paths
of the two programs and usually starts its own session, so a failing flow leaves nothing behind
for the next. The run prints one line per flow and a closing line "N passed, N failed, N skipped",
and exits non-zero when a flow failed. A command a flow exercises that the program does not have
fails the flow: a missing command is a fault, never a reason to skip.

A flow waits for a condition (`wait_until`, `Session.wait_for`, ...), never a few seconds of its
own: every wait is bounded by LIMIT, one generous limit (60 s times NORVEL_E2E_TIME_FACTOR). Where
the program's own speed is what a flow shows, the flow prints the time and leaves the bound to the
benchmarks.
"""

import contextlib
import os
import subprocess
import sys
import time
import traceback
from dataclasses import dataclass
from pathlib import Path

import webdriver as wd
from webdriver import LIMIT, wait_until  # noqa: F401 (the flows' names for them)

_flows = []


class Skip(Exception):
    """A flow that cannot run on this machine (never for a command the program lacks)."""


@dataclass
class Programs:
    norvel: Path   # the program as shipped
    fixture: Path  # the same program with the test-only fixture commands

    @property
    def scratch(self):
        """A folder for files of this run; the headless runner removes it afterwards."""
        return Path(os.environ.get("NORVEL_E2E_SCRATCH", "/tmp"))


def flow(fn):
    _flows.append(fn)
    return fn


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def equal(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def ok_value(result, what):
    """The value of a resolved invoke() result; fails the flow when the call was rejected."""
    check(result.get("ok"), f"{what}: rejected with {result.get('error')!r}")
    return result.get("value")


def error_text(result, what):
    """The error of a rejected invoke() result; fails the flow when the call resolved."""
    check(not result.get("ok"), f"{what}: resolved with {result.get('value')!r}, expected a rejection")
    return result.get("error")


def not_found(result, name):
    """Whether an invoke() result is the host's answer for a command the program does not have."""
    return not result.get("ok") and result.get("error") == f"Command {name} not found"


def require_command(session, name):
    """Fails the flow when the program does not have `name`."""
    check(not not_found(wd.invoke(session, name, {}), name), f"the program has no command {name}")


def switch_to_page(session, suffix):
    """Switches to the window whose page address ends with `suffix`; gives its handle."""
    def showing():
        for handle in session.window_handles():
            session.switch_to(handle)
            if session.url().endswith(suffix):
                return handle
        return None
    return wait_until(showing, f"no window shows a page ending in {suffix}", interval=0.1)


@contextlib.contextmanager
def loaded_session(program, command=None):
    """A session of `program` with its first page loaded, and that page's window handle; with
    `command`, the flow fails at once when the program lacks that command."""
    with wd.launch(program) as session:
        if command:
            require_command(session, command)
        handle = session.window_handle()
        wait_loaded(session)
        yield session, handle


def close_from_page(session, handle, what="the window"):
    """Has the page in `handle` close its own window, and waits until the window is gone."""
    session.switch_to(handle)
    session.execute("setTimeout(() => window.close(), 0)")  # after the script has answered
    wait_until(lambda: handle not in session.window_handles(), f"{what} did not close")


def wait_loaded(session):
    session.wait_for("return document.readyState === 'complete'")


@contextlib.contextmanager
def started_program(path, cwd=None):
    """The program started as a user starts it, with no driver keeping it alive (so closing its
    windows or quitting ends it); killed on the way out if it still runs."""
    program = subprocess.Popen([str(path)], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield program
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def exit_status(program, what):
    """The exit status of a started program, once it has ended by itself."""
    try:
        return program.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{what}: the program still runs after {LIMIT:.0f} s") from None


# Copies the per-launch key off the bridge's next byte call, by wrapping the page's fetch the way
# a hostile script that had got into one of the program's pages might.
_COPY_KEY = """
const [command, done] = arguments;
const realFetch = window.fetch;
window.fetch = function (url, init) {
  window.leakedKey = init && init.headers && init.headers["X-Norvel-Key"];
  return realFetch.apply(this, arguments);
};
const report = () => { window.fetch = realFetch; done(String(window.leakedKey)); };
window.norvelHost.invoke(command, new Uint8Array([1])).then(report, report);
"""


def copy_bridge_key(session, command):
    """The bridge's key, copied in one of the program's own pages (run it before the page calls
    anything) off a byte call to `command`, so that a flow can show the key alone opens nothing."""
    key = session.execute_async(_COPY_KEY, command)
    check(len(key) >= 32, f"key copied off the bridge: {key!r}")
    return key


def visible_windows(title):
    """The X window ids of the mapped top-level windows with exactly this title, as xdotool
    lists them."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                          capture_output=True, text=True).stdout.split()


def x11_window(title, limit=None):
    """The X window id of the mapped top-level window with exactly this title (waited for up to
    `limit`, LIMIT unless a retry shares it out)."""
    found = wait_until(lambda: visible_windows(title), f"no visible X window titled {title!r}", limit, 0.1)
    return found[0]


def ask_to_close(window_id):
    """Asks the window to close as a window manager does when the user clicks its close button
    (a WM_DELETE_WINDOW client message)."""
    import ctypes

    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    check(display, "no X display to send the close request on")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window_id)
    event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, int(window_id), 0, 0, ctypes.byref(event))
    x.XCloseDisplay(display)  # flushes the request


def xprop(window_id, *props):
    return subprocess.run(["xprop", "-id", window_id, *props], capture_output=True, text=True).stdout


def main():
    if len(sys.argv) < 3:
        print(f"usage: {sys.argv[0]} NORVEL_BINARY NORVEL_FIXTURE_BINARY", file=sys.stderr)
        sys.exit(2)
    programs = Programs(Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve())
    only = set(sys.argv[3:])
    passed = failed = skipped = 0
    for fn in _flows:
        if only and fn.__name__ not in only:
            continue
        started = time.monotonic()
        try:
            fn(programs)
        except Skip as e:
            skipped += 1
            print(f"skip {fn.__name__}: {e}", flush=True)
            continue
        except Exception as e:  # every failure of a flow is reported, and the next flow runs
            failed += 1
            print(f"FAIL {fn.__name__}: {e}", flush=True)
            traceback.print_exc()
            continue
        passed += 1
        print(f"ok   {fn.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped", flush=True)
    # A run in which no flow ran at all (a mistyped filter) is a failure too.
    sys.exit(1 if failed or not (passed or skipped) else 0)


def restart_from_page(session, pid):
    """Has the page of the program `pid` ask for process.restart just after its script answered,
    and waits until the restarted program has a web process of its own (in the same pid)."""
    before = web_processes(pid)
    check(before, "the program's web process")
    # On a loaded machine the restart may still come before the driver hands the script's answer
    # back, which the driver reports as an unknown error; whether the restart happened is what
    # the wait sees.
    try:
        session.execute("setTimeout(() => window.norvelHost.invoke('process.restart'), 500)")
    except wd.WebDriverError as e:
        if e.error != "unknown error":
            raise
    wait_until(lambda: web_processes(pid) - before, "no new web process after process.restart", interval=0.1)


def web_processes(pid):
    """The web-content processes of the program `pid` that still run (not those left unreaped)."""
    out = set()
    for entry in Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[1] == str(pid) and fields[0] != "Z" and "WebKitWebProces" in stat:
            out.add(entry.name)
    return out
