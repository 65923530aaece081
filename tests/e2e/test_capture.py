"""The capture hand-over: a note written in the quick-capture window is saved into the folder
the main window chose and opens in the window "main", whatever state that window was in."""

import subprocess

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd


def fresh_vault(programs, name):
    vault = programs.scratch / name
    vault.mkdir(parents=True, exist_ok=True)
    return vault


def choose_vault(s, vault):
    """Chooses the folder for quick notes in the current main window's form."""
    s.execute("""
        const input = document.querySelector('#capture-vault');
        input.value = arguments[0];
        input.form.requestSubmit();""", str(vault))
    s.wait_for("return localStorage.getItem('norvel.captureVault') === arguments[0]", str(vault))


def write_in_capture(s, text):
    """Writes `text` into the capture page and saves it; waits until the window has closed."""
    handle = harness.switch_to_page(s, "/app/capture.html")
    harness.wait_loaded(s)
    before = len(s.window_handles())
    s.execute("""
        document.querySelector('#capture-text').value = arguments[0];
        document.querySelector('#capture-save').click();""", text)

    def status():
        s.switch_to(handle)
        text = s.execute("return document.querySelector('#capture-status').textContent")
        return f"the capture window did not close (its status: {text!r})"
    harness.wait_until(lambda: handle not in s.window_handles(), status)
    return before


def wait_for_note(s, text):
    s.wait_for("return document.querySelector('#capture-panel .captured .text').textContent === arguments[0]", text)


@flow
def hand_over_to_a_minimised_main_window(programs):
    vault = fresh_vault(programs, "vault-minimised")
    with harness.loaded_session(programs.norvel, "take_capture_note") as (s, main):
        choose_vault(s, vault)
        # With no window manager, an unmapped window is what a minimised one is to X.
        window = harness.x11_window("Norvel")
        subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
        check(not harness.visible_windows("Norvel"), "the main window is hidden")
        ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note")
        s.wait_for_handles(2)
        write_in_capture(s, "# Groceries\nmilk")

        harness.x11_window("Norvel")  # visible again
        s.switch_to(main)
        wait_for_note(s, "# Groceries\nmilk")
        equal(s.execute("return document.querySelector('#capture-panel .captured .path').textContent"),
              "Groceries.md", "the path the main page shows")
        equal(s.execute("return window.captureEvents"), 1, "capture-note-ready events in the main page")
        equal((vault / "Groceries.md").read_text(), "# Groceries\nmilk", "the saved note")
        equal(ok_value(wd.invoke(s, "take_capture_note"), "take again"), None, "the slot after the take")


@flow
def hand_over_with_only_main_1_open(programs):
    vault = fresh_vault(programs, "vault-main-1")
    with harness.loaded_session(programs.fixture, "take_capture_note") as (s, first):
        choose_vault(s, vault)
        ok_value(wd.invoke(s, "fixture_main_window"), "opening main-1")
        handles = s.wait_for_handles(2)
        (other,) = set(handles) - {first}
        s.switch_to(other)
        harness.wait_loaded(s)
        equal(ok_value(wd.invoke(s, "fixture_window_label"), "label"), "main-1", "label of the second window")
        # Close "main": only main-1 is left.
        harness.close_from_page(s, first, "the window main")
        s.switch_to(other)
        ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note from main-1")
        s.wait_for_handles(2)
        write_in_capture(s, "Call Anna")

        handles = s.wait_for_handles(2)
        (new_main,) = set(handles) - {other}
        s.switch_to(new_main)
        harness.wait_loaded(s)
        equal(ok_value(wd.invoke(s, "fixture_window_label"), "label"), "main", "label of the window made for the note")
        wait_for_note(s, "Call Anna")
        s.switch_to(other)
        equal(s.execute("return window.captureEvents"), 0, "capture-note-ready events in main-1")
        equal(s.execute("return document.querySelector('#capture-panel .captured .path').textContent"), "",
              "the note shown in main-1")
        equal(error_text(wd.invoke(s, "take_capture_note"), "take from main-1"), "main window required",
              "take_capture_note from main-1")


@flow
def refused_hand_overs_change_nothing(programs):
    vault = fresh_vault(programs, "vault-refused")
    (vault / "there.md").write_text("there")
    with harness.loaded_session(programs.norvel, "take_capture_note") as (s, main):
        equal(error_text(wd.invoke(s, "show_capture_note", {"docId": "there.md"}), "from main"),
              "capture window required", "show_capture_note from the main window")
        ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note")
        s.wait_for_handles(2)
        capture = harness.switch_to_page(s, "/app/capture.html")
        harness.wait_loaded(s)
        equal(error_text(wd.invoke(s, "take_capture_note"), "take from capture"), "main window required",
              "take_capture_note from the capture window")
        cases = [
            ({"docId": ""}, "invalid note id"),
            ({"docId": "a" * 1025}, "invalid note id"),
            ({"docId": " a.md"}, "invalid note id"),
            ({"docId": "a.md\u00a0"}, "invalid note id"),
            ({"docId": "a\nb.md"}, "invalid note id"),
            ({"docId": "a\u0085b.md"}, "invalid note id"),
            ({"docId": "https://x/a.md"}, "invalid note id"),
            ({"docId": "a\\b.md"}, "invalid note id"),
            ({"docId": "/etc/hosts"}, "invalid note id"),
            ({"docId": "a/../b.md"}, "invalid note id"),
            ({"docId": "../x.md"}, "invalid note id"),
            ({"docId": "missing.md", "vault": str(vault)}, "note was not saved in the vault"),
            ({"docId": "there.md", "vault": str(vault / "nowhere")}, "note was not saved in the vault"),
            ({"docId": 7}, "invalid args `docId` for command `show_capture_note`: invalid type: integer `7`, expected a string"),
        ]
        for args, expected in cases:
            equal(error_text(wd.invoke(s, "show_capture_note", args), repr(args)), expected, f"error for {args!r}")
        # Ids these rules let through; the last one decides what waits.
        for doc_id in ["a/...", "a..b.md", "b" * 1024, "there.md"]:
            equal(ok_value(wd.invoke(s, "show_capture_note", {"docId": doc_id, "vault": None if doc_id != "there.md" else str(vault)}),
                           repr(doc_id)), None, f"answer for {doc_id!r}")
        # The main page takes each id as its event arrives; the last one is what it shows.
        s.switch_to(main)
        s.wait_for("return document.querySelector('#capture-panel .captured .path').textContent === 'there.md'")
        equal(ok_value(wd.invoke(s, "take_capture_note"), "take"), None, "the slot after the page took the id")


harness.main()
