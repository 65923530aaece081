"""Host services from the pages: the permission tables per window, dialogs, notifications,
links, the core window operations and close requests, with the real program."""

import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd


def refused(name):
    return f"Command {name} not allowed by ACL"


def open_capture(s):
    ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note")
    s.wait_for_handles(2)
    handle = harness.switch_to_page(s, "/app/capture.html")
    harness.wait_loaded(s)
    return handle


def wait_value(s, script, what, limit=None):
    """Polls `script` in the page until it gives something other than null (waited for up to
    `limit`, the harness's limit unless a retry shares it out)."""
    return harness.wait_until(lambda: [v for v in [s.execute(script)] if v is not None], f"{what}: nothing", limit)[0]


# Starts a call without waiting for it; its outcome lands in window.__outcome[tag].
START = """
const [tag, name, args] = arguments;
window.__outcome = window.__outcome || {};
window.norvelHost.invoke(name, args).then(v => window.__outcome[tag] = {ok: true, value: v},
                                          e => window.__outcome[tag] = {ok: false, error: e});
"""


def start(s, tag, name, args):
    s.execute(START, tag, name, args)


def outcome(s, tag, what, limit=None):
    return wait_value(s, f"return (window.__outcome || {{}})[{json.dumps(tag)}] || null", what, limit)


def dialog_window(title):
    window = harness.x11_window(title)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    time.sleep(0.2)
    return window


def press(window, *keys):
    """Keys to the focused dialog (`window` was focused by dialog_window); a key that closes the
    dialog leaves nothing for a --window delivery of its release."""
    subprocess.run(["xdotool", "key", *keys], check=True)


@flow
def capture_window_grants(programs):
    with wd.launch(programs.norvel) as s:
        open_capture(s)
        for name, args in [("notification.notify", {"title": "x"}), ("dialog.message", {"message": "x"}),
                           ("updater.check", {}), ("window.set_focus", {}), ("shell.open", {"path": "https://a.b"})]:
            equal(error_text(wd.invoke(s, name, args), name), refused(name), f"{name} from the capture window")
        equal(ok_value(wd.invoke(s, "window.start_dragging"), "start_dragging"), None, "start_dragging answer")
        equal(ok_value(wd.invoke(s, "window.title"), "title"), "New note", "the capture window's title")
        # alert is refused there, and so silent; confirm is refused everywhere and answers false.
        equal(s.execute_async("const done = arguments[0]; alert('hi'); confirm('sure?').then(done)"), False,
              "confirm in the capture window")
        time.sleep(0.5)
        # A message box of the alert would carry the page's title, as the window does.
        shown = harness.visible_windows("New note")
        equal(len(shown), 1, "windows titled like the capture page after its alert (no message box)")
        s.execute("setTimeout(() => window.norvelHost.invoke('window.destroy'), 300)")  # after the reply went out
        s.wait_for_handles(1)


@flow
def main_window_grants(programs):
    with wd.launch(programs.norvel) as s:
        for name in ("window.destroy", "window.set_title", "window.create", "process.exit",
                     "global-shortcut.register", "shell.spawn", "dialog.confirm"):
            equal(error_text(wd.invoke(s, name, {}), name), refused(name), f"{name} from main")
        equal(ok_value(wd.invoke(s, "window.set_focus"), "set_focus"), None, "set_focus answer")
        equal(ok_value(wd.invoke(s, "window.is_focused"), "is_focused"), True, "main is focused after set_focus")
        equal(ok_value(wd.invoke(s, "window.title"), "title"), "Norvel", "title")
        size = ok_value(wd.invoke(s, "window.inner_size"), "inner_size")
        equal(size, {"width": 1100, "height": 720}, "inner size")
        equal(ok_value(wd.invoke(s, "window.get_all_windows"), "windows"), ["main"], "window labels")
        equal(ok_value(wd.invoke(s, "app.name"), "app.name"), "Norvel", "app name")
        equal(ok_value(wd.invoke(s, "app.version"), "app.version"), "0.7.0", "app version")
        check(ok_value(wd.invoke(s, "app.host_version"), "host_version").startswith("WebKitGTK "), "host version")
        equal(ok_value(wd.invoke(s, "path.join", {"paths": ["/a/b", "../c", "d.md"]}), "join"), "/a/c/d.md", "join")
        config = ok_value(wd.invoke(s, "path.resolve_directory", {"directory": "appConfig"}), "resolve_directory")
        check(config.endswith("/app.norvel.dsk") or config.startswith("/"), f"config folder {config!r}")
        equal(error_text(wd.invoke(s, "window.activity_name"), "activity_name"),
              "window.activity_name is not supported on this desktop", "an operation with no meaning here")
        equal(error_text(wd.invoke(s, "menu.new"), "menu.new"), "menu.new is not supported on this desktop",
              "page-made menus")
        # Events through the service operations reach the page's own listeners.
        got = s.execute_async("""
            const done = arguments[0];
            window.norvelHost.listen("ping", e => done(e.payload)).then(() =>
              window.norvelHost.invoke("event.emit_to", {target: "main", event: "ping", payload: {n: 1}}));""")
        equal(got, {"n": 1}, "payload of an event sent with event.emit_to")


# Sends a request through the bridge's raw channel as a page that has copied the key would.
FORGE = """
const [name, key, done] = arguments;
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.norvel;
if (!channel) { done("unreachable"); return; }
channel.postMessage("i" + key + "{}\\n" + name).then(done, e => done("threw: " + e));
"""


@flow
def remote_page_refused_everything(programs):
    page = programs.scratch / "remote.html"
    page.write_text("<!doctype html><title>remote</title><p>another origin</p>")
    with wd.launch(programs.norvel) as s:
        key = harness.copy_bridge_key(s, "window.title")
        s.navigate(page.as_uri())
        for name in ("window.set_focus", "window.title", "event.listen", "notification.notify", "vault_list",
                     "open_quick_note"):
            answer = s.execute_async(FORGE, name, key)
            check(answer == "unreachable" or answer == "e" + json.dumps(refused(name)),
                  f"{name} from a remote page: {answer!r}")
        equal(len(s.window_handles()), 1, "windows after the remote page's requests")


@flow
def message_dialog_answered(programs):
    with wd.launch(programs.norvel) as s:
        start(s, "ok", "dialog.message", {"title": "Norvel question", "message": "Go on?", "buttons": "OkCancel"})
        press(dialog_window("Norvel question"), "Return")
        equal(outcome(s, "ok", "message answer"), {"ok": True, "value": "Ok"}, "message box closed with Return")
        start(s, "cancel", "dialog.message", {"title": "Norvel warning", "message": "Stop?", "kind": "warning",
                                              "buttons": "YesNo"})
        press(dialog_window("Norvel warning"), "Escape")
        equal(outcome(s, "cancel", "message answer"), {"ok": True, "value": "No"}, "message box closed with Escape")
        # The page's alert shows a message box in a main window.
        s.execute("document.title = 'Alerting page'; setTimeout(() => alert('Look'), 0)")
        press(dialog_window("Alerting page"), "Return")


@flow
def file_chooser_answered(programs):
    chosen = programs.scratch / "notes" / "picked.md"
    chosen.parent.mkdir(parents=True, exist_ok=True)
    chosen.write_text("# picked\n")
    with wd.launch(programs.norvel) as s:
        start(s, "open", "dialog.open", {"title": "Pick a note", "filters": [{"name": "Notes", "extensions": ["md"]}]})
        window = dialog_window("Pick a note")
        # Typed into the location entry as a user would. A slow machine (a sanitizer build) may
        # open the entry after the first keys have gone elsewhere; the dialog is then still open,
        # and the path is typed again over what the entry holds. The attempts share the one limit.
        answer = None
        for attempt in range(3):
            press(window, "ctrl+l")
            time.sleep(0.5)
            press(window, "ctrl+a")
            subprocess.run(["xdotool", "type", "--window", window, str(chosen)], check=True)
            time.sleep(0.5)
            press(window, "Return")
            try:
                answer = outcome(s, "open", "open answer", limit=harness.LIMIT / 3)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        equal(answer, {"ok": True, "value": str(chosen)}, "the typed path")
        start(s, "cancel", "dialog.save", {"title": "Save a note", "defaultPath": str(chosen.parent / "new.md")})
        press(dialog_window("Save a note"), "Escape")
        equal(outcome(s, "cancel", "save answer"), {"ok": True, "value": None}, "a cancelled save dialog")


def bus_python():
    """The first python3 on PATH that can speak D-Bus (the program's test server needs it)."""
    for folder in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/bin"]:
        candidate = Path(folder) / "python3"
        if candidate.exists() and subprocess.run([str(candidate), "-c", "import dbus, gi"],
                                                 capture_output=True).returncode == 0:
            return str(candidate)
    raise AssertionError("no python3 with the dbus and gi modules (python3-dbus, python3-gi)")


@flow
def notifications_without_a_server(programs):
    with wd.launch(programs.norvel) as s:
        equal(ok_value(wd.invoke(s, "notification.permission_state"), "permission"), "denied", "without a server")
        started = time.monotonic()
        text = error_text(wd.invoke(s, "notification.notify", {"title": "x"}), "notify without a server")
        print(f"     notify without a server answered in {time.monotonic() - started:.2f} s", flush=True)
        equal(text, "no notification server is running on the session bus", "notify without a server")


@flow
def notification_round_trip(programs):
    record = programs.scratch / "notifications.jsonl"
    server = subprocess.Popen([bus_python(), str(Path(__file__).with_name("notification_server.py")), str(record)],
                              stdout=subprocess.PIPE, text=True)
    try:
        equal(server.stdout.readline().strip(), "ready", "the test notification server")
        with wd.launch(programs.norvel) as s:
            equal(ok_value(wd.invoke(s, "notification.request_permission"), "permission"), "granted", "permission")
            events = s.execute_async("""
                const done = arguments[0];
                const seen = [];
                const h = window.norvelHost;
                Promise.all([h.listen("notification://action", e => seen.push(["action", e.payload])),
                             h.listen("notification://closed", e => { seen.push(["closed", e.payload]); done(seen); })])
                  .then(() => h.invoke("notification.notify", {title: "Saved", body: "Note saved", icon: "document-save",
                                       channelId: "saves", extra: {note: "a.md"},
                                       actions: [{id: "open", title: "Open it"}]}))
                  .then(id => seen.push(["id", id]), e => done("notify failed: " + e));""")
            check(isinstance(events, list), f"events: {events!r}")
            nid = dict((k, v) for k, v in events if k == "id").get("id")
            check(isinstance(nid, int), f"notification id: {events!r}")
            equal([e for e in events if e[0] == "action"],
                  [["action", {"id": nid, "action": "open", "channelId": "saves", "extra": {"note": "a.md"}}]],
                  "the action click as an event")
            equal([e for e in events if e[0] == "closed"], [["closed", {"id": nid, "reason": "dismissed"}]],
                  "the dismissal as an event")
            sent = [json.loads(line) for line in record.read_text().splitlines()]
            equal(len(sent), 1, "notifications the server got")
            equal((sent[0]["app"], sent[0]["summary"], sent[0]["body"], sent[0]["icon"]),
                  ("Norvel", "Saved", "Note saved", "document-save"), "what the server got")
            equal(sent[0]["actions"], ["default", "Open", "open", "Open it"], "the actions")
            equal(sent[0]["hints"].get("category"), "saves", "the channel as the category")
            # The page's Notification object over the same service.
            clicked = s.execute_async("""
                const done = arguments[0];
                const n = new Notification("From the page", {body: "b", data: 7});
                n.onclick = e => done(e.action);
                n.onerror = e => done("error: " + e.message);""")
            equal(clicked, "default", "the page's Notification hears its click")
    finally:
        server.terminate()
        server.wait()


@flow
def links_go_to_the_desktop_handler(programs):
    bin_dir = programs.scratch / "bin"
    bin_dir.mkdir(exist_ok=True)
    record = programs.scratch / "opened.txt"
    stand_in = bin_dir / "xdg-open"
    stand_in.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
    stand_in.chmod(0o755)
    path = os.environ["PATH"]
    os.environ["PATH"] = f"{bin_dir}{os.pathsep}{path}"
    try:
        with wd.launch(programs.norvel) as s:
            equal(ok_value(wd.invoke(s, "shell.open", {"path": "https://example.org/a?b=1"}), "open"), None,
                  "shell.open of an https address")
            for target in ("file:///etc/passwd", "/etc/passwd", "https://x", "javascript:alert(1)"):
                text = error_text(wd.invoke(s, "shell.open", {"path": target}), target)
                check("refused" in text and target in text, f"refusal of {target!r}: {text!r}")
            # A new-window link in the page goes the same way.
            s.execute("""const a = document.createElement('a'); a.href = 'mailto:me@example.org'; a.target = '_blank';
                         a.textContent = 'mail'; document.body.append(a); a.click();""")
            harness.wait_until(lambda: record.exists() and len(record.read_text().splitlines()) >= 2,
                               "the link reached no xdg-open")
            equal(record.read_text().splitlines(), ["https://example.org/a?b=1", "mailto:me@example.org"],
                  "addresses handed to xdg-open")
            equal(len(s.window_handles()), 1, "no window opened for the link")
    finally:
        os.environ["PATH"] = path


@flow
def execute_runs_only_the_declared_sidecars(programs):
    # A copy of the program with a stand-in "typst" beside it, where the sidecars are looked up.
    folder = programs.scratch / "installed"
    folder.mkdir(exist_ok=True)
    program = folder / "norvel"
    shutil.copy2(programs.norvel, program)
    typst = folder / "typst"
    typst.write_text("#!/bin/sh\nprintf 'typst %s\\n' \"$*\"\necho 'to stderr' >&2\nexit 3\n")
    typst.chmod(0o755)
    touched = programs.scratch / "touched-by-sh"
    with wd.launch(program) as s:
        answer = ok_value(wd.invoke(s, "shell.execute", {"program": "binaries/typst", "args": ["compile", "a b.typ"]}),
                          "execute typst")
        equal(answer, {"code": 3, "signal": None, "stdout": "typst compile a b.typ\n", "stderr": "to stderr\n"},
              "typst's answer")
        text = error_text(wd.invoke(s, "shell.execute", {"program": "binaries/pandoc"}), "execute a missing pandoc")
        check(text.startswith("shell.execute: ") and "No such file" in text, f"a missing sidecar: {text!r}")
        for name in ("/bin/sh", "typst", "binaries/../typst"):
            text = error_text(wd.invoke(s, "shell.execute", {"program": name, "args": ["-c", f"touch {touched}"]}), name)
            equal(text, f"shell.execute refused `{name}`: not a sidecar program of this application", f"execute {name}")
        equal(error_text(wd.invoke(s, "shell.spawn", {"program": "binaries/typst"}), "spawn"), refused("shell.spawn"),
              "shell.spawn")
    check(not touched.exists(), "a refused program ran")


@flow
def close_requests_reach_a_listening_page(programs):
    with wd.launch(programs.norvel) as s:
        s.execute_async("""const done = arguments[0]; window.__closes = 0;
                           window.norvelHost.listen("norvel://close-requested", () => window.__closes++).then(done);""")
        harness.ask_to_close(harness.x11_window("Norvel"))
        wait_value(s, "return window.__closes >= 1 ? window.__closes : null", "close request from the close button")
        ok_value(wd.invoke(s, "window.close"), "window.close")
        wait_value(s, "return window.__closes >= 2 ? window.__closes : null", "close request from window.close")
        equal(len(s.window_handles()), 1, "the main window stays while its page decides")
        # The capture page lets the close go ahead by destroying its window.
        open_capture(s)
        harness.ask_to_close(harness.x11_window("New note"))
        s.wait_for_handles(1)


@flow
def malformed_service_arguments(programs):
    huge = "x" * 2_000_000
    touched = programs.scratch / "touched"
    cases = [
        ("dialog.message", {}), ("dialog.message", {"message": 3}), ("dialog.message", {"message": "m", "kind": "loud"}),
        ("dialog.message", {"message": "m", "buttons": []}), ("dialog.open", {"filters": "md"}),
        ("dialog.open", {"filters": [{"name": "x"}]}), ("dialog.open", {"multiple": "yes"}),
        ("dialog.save", {"defaultPath": "/tmp/a\u0000b"}), ("notification.notify", {}),
        ("notification.notify", {"title": ["t"]}), ("notification.notify", {"title": "t", "actions": [{"id": 1}]}),
        ("notification.cancel", {}), ("notification.cancel", {"id": -1}), ("shell.open", {}),
        ("shell.open", {"path": 5}), ("shell.open", {"path": "https://a\u0000b"}), ("shell.open", {"path": huge}),
        ("shell.execute", {}), ("shell.execute", {"program": "/bin/sh", "args": ["-c", f"touch {touched}"]}),
        ("event.emit", {}), ("event.emit", {"event": ""}), ("event.emit_to", {"event": "e"}), ("event.listen", {"event": 1}),
        ("path.join", {"paths": "a"}), ("path.join", {"paths": ["a\u0000"]}), ("path.dirname", {}),
        ("path.basename", {"path": "a", "ext": 1}), ("path.resolve_directory", {"directory": "nowhere"}),
        ("path.resolve_directory", {"directory": "home", "path": "a\u0000"}), ("window.monitor_from_point", {"x": "1"}),
        ("notification.get_active", {}), ("app.bundle_type", {}), ("webview.internal_toggle_devtools", {}),
    ]
    with wd.launch(programs.norvel) as s:
        for name, args in cases:
            text = error_text(wd.invoke(s, name, args), f"{name} {str(args)[:60]}")
            check(isinstance(text, str) and text, f"{name}: a clear error text, got {text!r}")
            check("not found" not in text, f"{name}: {text!r}")
        equal(ok_value(wd.invoke(s, "window.title"), "title after the bad calls"), "Norvel", "the program still answers")
        check(not touched.exists(), "shell.execute ran a program that is no sidecar")


def _stat_fields(entry):
    """State, parent pid, ... of /proc/<pid>/stat; empty when the process is gone."""
    try:
        return (entry / "stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return []


@flow
def restart_starts_the_program_again(programs):
    with wd.launch(programs.norvel) as s:
        window = harness.x11_window("Norvel")
        pid = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip()
        check(pid.isdigit(), f"pid of the main window: {pid!r}")
        equal(error_text(wd.invoke(s, "process.exit"), "process.exit"), refused("process.exit"), "process.exit")
        # The same process runs the program's executable again: a new web process for a new main
        # window, in the same pid, with the same arguments.
        harness.restart_from_page(s, pid)
        window = harness.x11_window("Norvel")
        equal(subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip(),
              pid, "pid of the restarted program's window")
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
        equal(cmdline[1:2], [b"--automation"], "the restarted program's arguments")
        # The web processes of the run before are waited for, not left as zombies.

        def zombies():
            return [e.name for e in Path("/proc").iterdir() if e.name.isdigit() and _stat_fields(e)[:2] == ["Z", pid]]
        harness.wait_until(lambda: not zombies(), lambda: f"children left as zombies after the restart: {zombies()}",
                           interval=0.1)


if __name__ == "__main__":
    harness.main()
