"""Windows: the main window at start, further main windows, the quick-capture window."""

import re
import subprocess
import time

import harness
from harness import check, equal, flow, ok_value
import webdriver as wd


def inner_size(session):
    return session.execute("return [window.innerWidth, window.innerHeight]")


def window_size(window_id):
    """The X window's inner size: for a main window, its menu bar and its page together."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", window_id], capture_output=True, text=True).stdout
    m = re.search(r"Geometry: (\d+)x(\d+)", geometry)
    return (int(m.group(1)), int(m.group(2))) if m else None


def size_hints(window_id):
    """The minimum and maximum size the program gave the window system, as (w, h) or None."""
    hints = harness.xprop(window_id, "WM_NORMAL_HINTS")
    def pair(label):
        m = re.search(label + r" size: (\d+) by (\d+)", hints)
        return (int(m.group(1)), int(m.group(2))) if m else None
    return pair("minimum"), pair("maximum")


def decorated(window_id):
    """Whether the window asks the window system for a title bar and frame (Motif hints:
    flags, functions, decorations, ...; no decorations field means the default, decorated)."""
    motif = harness.xprop(window_id, "_MOTIF_WM_HINTS")
    fields = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", motif)]
    if len(fields) < 3 or not fields[0] & 0x2:
        return True
    return fields[2] != 0


@flow
def main_window_at_start(programs):
    with wd.launch(programs.norvel) as s:
        equal(len(s.window_handles()), 1, "windows at start")
        harness.wait_loaded(s)
        equal(s.url(), "norvel://localhost/index.html", "page of the main window")
        equal(s.title(), "Norvel", "page title")
        window = harness.x11_window("Norvel")
        equal(window_size(window), (1100, 720), "inner size of the main window")
        # The menu bar takes the top of the window; the page has the rest.
        width, height = inner_size(s)
        check(width == 1100 and 600 < height < 720, f"page size below the menu bar: {width} x {height}")
        minimum, maximum = size_hints(window)
        equal(minimum, (720, 480), "minimum size of the main window")
        equal(maximum, None, "maximum size of the main window")
        state = harness.xprop(window, "_NET_WM_STATE")
        check("ABOVE" not in state and "SKIP_TASKBAR" not in state, f"main window state: {state.strip()}")
        check(decorated(window), "the main window has decorations")


def label(session):
    return ok_value(wd.invoke(session, "fixture_window_label"), "label of the window")


def open_main_window(session):
    """Opens one more main window from the current one; gives the new window's handle."""
    before = set(session.window_handles())
    ok_value(wd.invoke(session, "fixture_main_window"), "opening a main window")
    handles = session.wait_for_handles(len(before) + 1)
    (new,) = set(handles) - before
    return new


@flow
def further_main_windows_are_numbered(programs):
    with wd.launch(programs.fixture) as s:
        first = s.window_handle()
        equal(label(s), "main", "label of the first window")
        labels = {}
        for expected in ("main-1", "main-2"):
            s.switch_to(first)
            handle = open_main_window(s)
            s.switch_to(handle)
            harness.wait_loaded(s)
            labels[handle] = label(s)
            equal(labels[handle], expected, "label of a further main window")
            equal(s.url(), "norvel://localhost/index.html", "page of a further main window")
            equal(inner_size(s)[0], 1100, "page width of a further main window")
            equal(s.title(), "Norvel", "page title of a further main window")
            # Each window has its own bridge: the call is answered in this window.
            equal(ok_value(wd.invoke(s, "focus_window_now"), "focus from a further window"), None,
                  "answer of focus_window_now")
        # The window system sees three windows titled "Norvel", alike in their size limits.
        titled = harness.visible_windows("Norvel")
        equal(len(titled), 3, "visible windows titled Norvel")
        for window in titled:
            equal(size_hints(window), ((720, 480), None), f"size limits of window {window}")
            equal(window_size(window), (1100, 720), f"inner size of window {window}")


@flow
def labels_after_the_main_window_closed(programs):
    with wd.launch(programs.fixture) as s:
        main = s.window_handle()
        one = open_main_window(s)
        s.switch_to(main)
        two = open_main_window(s)
        harness.close_from_page(s, main)
        # With "main" gone the next main window takes its label, and the count goes on after it.
        s.switch_to(two)
        equal(label(s), "main-2", "label of the second further window")
        s.switch_to(one)
        fresh = open_main_window(s)
        s.switch_to(fresh)
        equal(label(s), "main", "label of a main window opened while no \"main\" exists")
        harness.close_from_page(s, one)
        s.switch_to(fresh)
        after = open_main_window(s)
        s.switch_to(after)
        equal(label(s), "main-3", "label after main-1 closed: numbers are not given out again")


@flow
def quick_capture_window(programs):
    with wd.launch(programs.norvel) as s:
        main = s.window_handle()
        equal(ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note"), None, "answer of open_quick_note")
        s.wait_for_handles(2)
        capture = harness.switch_to_page(s, "/app/capture.html")
        harness.wait_loaded(s)
        equal(s.url(), "norvel://localhost/app/capture.html", "page of the capture window")
        equal(inner_size(s), [420, 270], "inner size of the capture window")
        equal(s.title(), "New note", "page title of the capture window")
        check(s.execute("return !!window.norvelHost"), "the capture page has the bridge")

        window = harness.x11_window("New note")
        minimum, maximum = size_hints(window)
        # Not resizable: the window system is told the one size it may have.
        equal(minimum, (420, 270), "minimum size of the capture window")
        equal(maximum, (420, 270), "maximum size of the capture window")
        state = harness.xprop(window, "_NET_WM_STATE")
        for hint in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            check(hint in state, f"{hint} in the capture window's state: {state.strip()}")
        check(not decorated(window), "the capture window has no decorations")
        # Centred on the 1280 x 800 screen.
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window],
                                          capture_output=True, text=True).stdout
        m = re.search(r"Position: (\d+),(\d+)", geometry)
        check(m, f"position of the capture window: {geometry!r}")
        x, y = int(m.group(1)), int(m.group(2))
        check(abs(x - (1280 - 420) // 2) <= 2 and abs(y - (800 - 270) // 2) <= 2,
              f"capture window centred, at {x},{y}")

        # A second request shows the same window instead of opening another.
        s.execute("document.querySelector('[name=command]').value = 'typed text stays';")
        s.switch_to(main)
        ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note again")
        equal(len(s.window_handles()), 2, "windows after a second open_quick_note")
        s.switch_to(capture)
        equal(s.execute("return document.querySelector('[name=command]').value"), "typed text stays",
              "text in the capture window after it was asked for again")
        # The capture window answers its own calls; focus_window_now acts on it.
        equal(ok_value(wd.invoke(s, "focus_window_now"), "focus from the capture window"), None,
              "answer of focus_window_now in the capture window")


@flow
def capture_window_reopens_after_close(programs):
    with wd.launch(programs.norvel) as s:
        main = s.window_handle()
        ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note")
        s.wait_for_handles(2)
        capture = harness.switch_to_page(s, "/app/capture.html")
        s.execute("document.querySelector('[name=command]').value = 'typed before closing';")
        harness.close_from_page(s, capture)
        equal(s.window_handles(), [main], "windows after the capture page closed itself")
        s.switch_to(main)
        ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note after close")
        s.wait_for_handles(2)
        harness.switch_to_page(s, "/app/capture.html")
        harness.wait_loaded(s)
        equal(inner_size(s), [420, 270], "inner size of the rebuilt capture window")
        equal(s.execute("return document.querySelector('[name=command]').value"), "focus_window_now",
              "the rebuilt capture window starts with a fresh page")


@flow
def closing_the_last_window_ends_the_program(programs):
    # Started directly, as a user starts it: no driver keeps it alive.
    with harness.started_program(programs.norvel) as program:
        window = harness.x11_window("Norvel")
        time.sleep(0.5)  # the page has loaded; closing now is what a user would do
        harness.ask_to_close(window)
        equal(harness.exit_status(program, "closing the last window"), 0, "exit status after the last window closed")


if __name__ == "__main__":
    harness.main()
