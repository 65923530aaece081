"""The tray icon: it registers with a status-notifier host on the session bus, and its menu
items act natively."""

import json
import os
import stat
import subprocess
import time
from pathlib import Path

import harness
from harness import check, equal, flow, ok_value
import webdriver as wd

HERE = Path(__file__).resolve().parent


def python_with_gi():
    """The first python3 on PATH that can import gi (a version manager's may lack it)."""
    seen = []
    for folder in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/bin"]:
        candidate = Path(folder) / "python3"
        if not candidate.is_file() or candidate in seen:
            continue
        seen.append(candidate)
        if subprocess.run([str(candidate), "-c", "import gi; from gi.repository import Gio"],
                          capture_output=True).returncode == 0:
            return str(candidate)
    raise AssertionError("no python3 with gi on PATH (python3-gi is needed)")


class StatusNotifierHost:
    """The stand-in host of status_notifier_host.py, asked through its standard input."""

    def __init__(self):
        self.proc = subprocess.Popen([python_with_gi(), str(HERE / "status_notifier_host.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.proc.stdout.readline() or "{}")
        check("ready" in ready, f"the status-notifier host did not start: {ready}")

    def ask(self, op, **args):
        self.proc.stdin.write(json.dumps({"op": op, **args}) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        check("error" not in reply, f"status-notifier host, {op}: {reply.get('error')}")
        return reply["value"]

    def wait_item(self):
        harness.wait_until(lambda: self.ask("items"), "no tray item registered with the status-notifier host")
        # The menu is exported just after the item registers.
        harness.wait_until(lambda: self.ask("layout"), "the tray item has no menu")

    def click(self, label):
        (item,) = [i for i in self.ask("layout") if i["label"] == label]
        self.ask("click", id=item["id"])

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def label(session):
    return ok_value(wd.invoke(session, "fixture_window_label"), "label of the window")


def labels(session):
    found = {}
    for handle in session.window_handles():
        session.switch_to(handle)
        found[label(session)] = handle
    return found


def png_size(path):
    data = Path(path).read_bytes()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def wm_icon(window_id):
    """The window's icon as the window system has it: width, height, then ARGB pixels."""
    text = harness.xprop(window_id, "-notype", "32c", "_NET_WM_ICON")
    return [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]


def png_argb(path):
    """The PNG's pixels as ARGB numbers, decoded by ImageMagick (a peer of the program's writer)."""
    raw = subprocess.run(["convert", str(path), "rgba:-"], capture_output=True, check=True).stdout
    return [(raw[i + 3] << 24) | (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2] for i in range(0, len(raw), 4)]


@flow
def tray_registers_with_title_icon_and_menu(programs):
    with StatusNotifierHost() as tray, wd.launch(programs.fixture) as s:
        harness.wait_loaded(s)
        tray.wait_item()
        props = tray.ask("props")
        equal(props.get("Title"), "Norvel", "title of the tray item")
        equal(props.get("Status"), "Active", "status of the tray item")
        icon = Path(props["IconName"])
        if not icon.is_absolute():
            icon = Path(props["IconThemePath"]) / (props["IconName"] + ".png")
        equal(png_size(icon), (32, 32), "size of the tray icon")
        # The same picture as the windows' icon.
        equal(png_argb(icon), wm_icon(harness.x11_window("Norvel"))[2:2 + 32 * 32], "pixels of the tray icon")
        mode = stat.S_IMODE(icon.parent.stat().st_mode)
        equal(oct(mode), oct(0o700), "permissions of the tray icon's folder")
        items = [(i["label"], i["type"]) for i in tray.ask("layout")]
        equal(items, [("Quick Capture", "standard"), ("Open Norvel", "standard"), ("", "separator"),
                      ("Quit Norvel", "standard")], "tray menu")


@flow
def tray_items_open_windows(programs):
    with StatusNotifierHost() as tray, wd.launch(programs.fixture) as s:
        harness.wait_loaded(s)
        tray.wait_item()
        tray.click("Quick Capture")
        s.wait_for_handles(2)
        harness.switch_to_page(s, "/app/capture.html")
        # Again: the one capture window is shown, no second one is made.
        tray.click("Quick Capture")
        time.sleep(0.5)
        equal(len(s.window_handles()), 2, "windows after a second Quick Capture")

        # With "main" open, Open Norvel makes no window.
        tray.click("Open Norvel")
        time.sleep(0.5)
        equal(sorted(labels(s)), ["capture", "main"], "windows after Open Norvel with main open")

        # Only main-2 (and the capture window) left: Open Norvel makes a new "main".
        found = labels(s)
        s.switch_to(found["main"])
        for _ in range(2):
            ok_value(wd.invoke(s, "fixture_main_window"), "opening a further main window")
        s.wait_for_handles(4)
        found = labels(s)
        for name in ("main", "main-1"):
            s.switch_to(found[name])
            s.execute("setTimeout(() => window.close(), 0)")
        harness.wait_until(lambda: len(s.window_handles()) == 2, "the windows did not close")
        tray.click("Open Norvel")
        s.wait_for_handles(3)
        equal(sorted(labels(s)), ["capture", "main", "main-2"], "windows after Open Norvel with only main-2")
        # The tray tells the pages nothing.
        s.switch_to(labels(s)["main-2"])
        equal(s.execute("return document.querySelectorAll('#menu-events .menu-id').length"), 0,
              "menu events after the tray items")


def wm_state(window_id):
    text = harness.xprop(window_id, "WM_STATE")
    return "Iconic" if "Iconic" in text else "Normal" if "Normal" in text else text.strip()


@flow
def open_norvel_brings_back_a_minimised_main(programs):
    # Minimising needs a window manager; a light one runs for this flow.
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with StatusNotifierHost() as tray, wd.launch(programs.fixture) as s:
            harness.wait_loaded(s)
            tray.wait_item()
            window = harness.x11_window("Norvel")
            time.sleep(0.5)
            # Window > Minimize, from the keyboard: the sixth submenu of the bar, its first item.
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
            for key in ["F10"] + ["Right"] * 5 + ["Down", "Return"]:
                subprocess.run(["xdotool", "key", key], check=True)
            harness.wait_until(lambda: wm_state(window) == "Iconic",
                               lambda: f"main was not minimised: {wm_state(window)}")
            tray.click("Open Norvel")
            harness.wait_until(lambda: wm_state(window) == "Normal",
                               lambda: f"main was not brought back: {wm_state(window)}")
            equal(len(s.window_handles()), 1, "windows after Open Norvel")
    finally:
        wm.terminate()
        wm.wait(timeout=harness.LIMIT)


@flow
def tray_quit_ends_the_program_with_status_0(programs):
    with StatusNotifierHost() as tray:
        with harness.started_program(programs.norvel) as program:
            harness.x11_window("Norvel")
            tray.wait_item()
            tray.click("Quick Capture")
            harness.x11_window("New note")
            tray.click("Quit Norvel")
            equal(harness.exit_status(program, "Quit Norvel"), 0, "exit status after Quit Norvel with two windows open")


@flow
def the_tray_does_not_keep_the_program_alive(programs):
    with StatusNotifierHost() as tray:
        with harness.started_program(programs.norvel) as program:
            window = harness.x11_window("Norvel")
            tray.wait_item()
            harness.ask_to_close(window)
            equal(harness.exit_status(program, "closing the last window"), 0, "exit status after the last window closed")


@flow
def starts_without_a_status_notifier_host(programs):
    # No host on the bus at start: the program runs, and the item registers once one appears.
    with harness.started_program(programs.norvel) as program:
        harness.x11_window("Norvel")
        with StatusNotifierHost() as tray:
            tray.wait_item()
            equal(tray.ask("props").get("Title"), "Norvel", "title of the item registered late")
        check(program.poll() is None, "the program is still running")


@flow
def no_indicator_library_is_fatal(programs):
    # The library's file is hidden (bound over with an empty file) in a mount namespace of the
    # program's own, so that every one of the four names fails to load.
    real = Path("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1").resolve()
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0 or not real.exists():
        raise harness.Skip("no mount namespace to hide the indicator library in")
    script = f'mount --bind /dev/null "{real}" && exec "{programs.norvel}"'
    run = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True, text=True,
                         timeout=harness.LIMIT)
    check(run.returncode != 0, "the program ran without the indicator library")
    lines = run.stderr.splitlines()
    at = [i for i, l in enumerate(lines)
          if l == "Failed to load ayatana-appindicator3 or appindicator3 dynamic library"]
    check(at, f"fatal message on standard error: {run.stderr!r}")
    errors = lines[at[0] + 1:at[0] + 5]
    equal(len(errors), 4, "loading errors after the message")
    for name, error in zip(["libayatana-appindicator3.so.1", "libappindicator3.so.1",
                            "libayatana-appindicator3.so", "libappindicator3.so"], errors):
        check(name in error, f"loading error for {name}: {error!r}")


if __name__ == "__main__":
    harness.main()
