"""The quick-note shortcut: pressed anywhere on the desktop it opens the capture window; the
settings page reads and changes it, and the change holds across a restart."""

import os
import subprocess
import sys
import time
from pathlib import Path

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd

QUIET = 0.8  # how long "nothing happens" is watched for


def config_file():
    return Path(os.environ["XDG_CONFIG_HOME"]) / "app.norvel.dsk" / "quick-note-shortcut.json"


def keys(action, combo):
    subprocess.run(["xdotool", action, combo], check=True)


def wait_capture(s):
    s.wait_for_handles(2)
    harness.switch_to_page(s, "/app/capture.html")
    harness.wait_loaded(s)


def close_capture(s, main):
    """Closes the capture window from its page and goes back to the main window."""
    harness.close_from_page(s, harness.switch_to_page(s, "/app/capture.html"), "the capture window")
    s.switch_to(main)


def stays_closed(s, what):
    time.sleep(QUIET)
    equal(len(s.window_handles()), 1, what)


def pressing_opens(s, main, combo, what):
    """Presses and releases `combo`: the capture window opens; it is closed again afterwards."""
    keys("keydown", combo)
    keys("keyup", combo)
    try:
        s.wait_for_handles(2)
    except Exception:
        raise AssertionError(f"{what}: pressing {combo} opened no capture window")
    close_capture(s, main)


def set_shortcut(s, value):
    return wd.invoke(s, "set_quick_note_shortcut", {"shortcut": value})


def get_shortcut(s):
    return ok_value(wd.invoke(s, "get_quick_note_shortcut"), "get_quick_note_shortcut")


@flow
def press_opens_release_and_repeats_do_nothing(programs):
    with harness.loaded_session(programs.norvel, "get_quick_note_shortcut") as (s, main):
        equal(get_shortcut(s), "Ctrl+Alt+N", "the shortcut without a stored setting")
        keys("keydown", "ctrl+alt+n")
        try:
            wait_capture(s)
            # Closed while the key is still held: neither its repeats nor its release may open
            # it again.
            close_capture(s, main)
            stays_closed(s, "windows while the key is held")
        finally:
            keys("keyup", "ctrl+alt+n")
        stays_closed(s, "windows after the release")
        # With CapsLock and then NumLock on it still works.
        for lock in ("Caps_Lock", "Num_Lock"):
            keys("key", lock)
            try:
                pressing_opens(s, main, "ctrl+alt+n", f"with {lock} on")
            finally:
                keys("key", lock)


@flow
def a_changed_shortcut_works_at_once_and_after_a_restart(programs):
    with harness.loaded_session(programs.norvel, "set_quick_note_shortcut") as (s, main):
        # The default Ctrl+Alt+N is also the menu's Quick Capture accelerator in a focused main
        # window, so the shortcut that must stop working is one no menu item has.
        ok_value(set_shortcut(s, "Ctrl+Shift+J"), "set the first shortcut")
        pressing_opens(s, main, "ctrl+shift+j", "the first shortcut")
        equal(ok_value(set_shortcut(s, "  Ctrl+Shift+K "), "set"), None, "answer of set_quick_note_shortcut")
        equal(get_shortcut(s), "Ctrl+Shift+K", "the shortcut after it was set")
        equal(config_file().read_text(), '"Ctrl+Shift+K"', "the stored setting")
        keys("key", "ctrl+shift+j")
        stays_closed(s, "windows after the old shortcut")
        pressing_opens(s, main, "ctrl+shift+k", "the new shortcut")
    with harness.loaded_session(programs.norvel) as (s, main):
        equal(get_shortcut(s), "Ctrl+Shift+K", "the shortcut after a restart")
        pressing_opens(s, main, "ctrl+shift+k", "the new shortcut after a restart")
        keys("key", "ctrl+shift+j")
        stays_closed(s, "windows after the old shortcut, after a restart")


@flow
def another_spelling_of_the_same_keys_keeps_working(programs):
    with harness.loaded_session(programs.norvel, "set_quick_note_shortcut") as (s, main):
        # Registered anew before the old spelling is let go: the key grab must outlive the swap.
        equal(ok_value(set_shortcut(s, "control+ALT+n"), "set"), None, "answer for another spelling")
        equal(get_shortcut(s), "control+ALT+n", "the shortcut in its new spelling")
        pressing_opens(s, main, "ctrl+alt+n", "the same keys in another spelling")


@flow
def null_turns_it_off(programs):
    with wd.launch(programs.norvel) as s:
        harness.require_command(s, "set_quick_note_shortcut")
        harness.wait_loaded(s)
        # Not the default: Ctrl+Alt+N is also the menu's Quick Capture accelerator.
        ok_value(set_shortcut(s, "Ctrl+Shift+J"), "set a shortcut")
        pressing_opens(s, s.window_handle(), "ctrl+shift+j", "the shortcut before null")
        equal(ok_value(set_shortcut(s, None), "set null"), None, "answer of set_quick_note_shortcut(null)")
        equal(get_shortcut(s), None, "the shortcut after null")
        equal(config_file().read_text(), "null", "the stored setting")
        keys("key", "ctrl+shift+j")
        stays_closed(s, "windows after the turned-off shortcut")
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        equal(get_shortcut(s), None, "the shortcut after a restart")
        keys("key", "ctrl+shift+j")
        stays_closed(s, "windows after the turned-off shortcut, after a restart")


@flow
def a_combination_another_program_holds_is_unavailable(programs):
    helper = Path(__file__).with_name("x_grab.py")
    holders = []
    try:
        for combo in (["control", "alt", "j"], ["control", "alt", "n"]):
            p = subprocess.Popen([sys.executable, str(helper), *combo], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
            equal(p.stdout.readline().strip(), "grabbed", f"the helper's grab of {combo}")
            holders.append(p)
        with harness.loaded_session(programs.norvel, "set_quick_note_shortcut") as (s, main):
            # The default was taken before the start: the program runs on without a shortcut.
            equal(get_shortcut(s), None, "the shortcut when the default is taken")
            equal(ok_value(set_shortcut(s, "Ctrl+Alt+M"), "set"), None, "setting a free combination")
            equal(error_text(set_shortcut(s, "Ctrl+Alt+J"), "set a taken combination"), "Shortcut is unavailable",
                  "error for a taken combination")
            equal(get_shortcut(s), "Ctrl+Alt+M", "the shortcut after the refusal")
            equal(config_file().read_text(), '"Ctrl+Alt+M"', "the stored setting after the refusal")
            pressing_opens(s, main, "ctrl+alt+m", "the shortcut kept after the refusal")
    finally:
        for p in holders:
            p.stdin.close()
            p.wait(timeout=harness.LIMIT)


@flow
def bad_shortcuts_change_nothing(programs):
    with harness.loaded_session(programs.norvel, "set_quick_note_shortcut") as (s, main):
        ok_value(set_shortcut(s, "Ctrl+Alt+N"), "storing the default")
        stored = config_file().read_text()
        for bad in ["", "  \t ", "Ctrl" + " " * 75 + "+N", "Ctrl+", "Ctrl++N", "N+Ctrl", "Ctrl+Alt",
                    "Hyper+N", "Ctrl+F25"]:
            equal(error_text(set_shortcut(s, bad), repr(bad)), "Invalid shortcut", f"error for {bad!r}")
        equal(error_text(wd.invoke(s, "set_quick_note_shortcut", {"shortcut": 5}), "a number"),
              "invalid args `shortcut` for command `set_quick_note_shortcut`: invalid type: integer `5`, expected a string",
              "error for a number")
        equal(get_shortcut(s), "Ctrl+Alt+N", "the shortcut after the refusals")
        equal(config_file().read_text(), stored, "the stored setting after the refusals")
        pressing_opens(s, main, "ctrl+alt+n", "the shortcut after the refusals")


@flow
def the_settings_form(programs):
    with harness.loaded_session(programs.norvel, "set_quick_note_shortcut") as (s, main):
        s.wait_for("return document.querySelector('#shortcut').value === 'Ctrl+Alt+N'")
        s.execute("""
            const input = document.querySelector('#shortcut');
            input.value = 'Alt+Shift+Q';
            input.form.requestSubmit();""")
        s.wait_for("return /Alt\\+Shift\\+Q/.test(document.querySelector('#shortcut-panel .status').textContent)")
        equal(get_shortcut(s), "Alt+Shift+Q", "the shortcut set through the form")
        pressing_opens(s, main, "alt+shift+q", "the shortcut set through the form")
        s.execute("document.querySelector('#shortcut').value = 'Nope+Q'; document.querySelector('#shortcut').form.requestSubmit();")
        s.wait_for("return document.querySelector('#shortcut-panel .status').textContent === 'Invalid shortcut'")
        s.execute("document.querySelector('#shortcut-panel .off').click()")
        s.wait_for("return document.querySelector('#shortcut-panel .status').textContent === 'No quick-note shortcut.'")
        equal(get_shortcut(s), None, "the shortcut turned off through the form")


harness.main()
