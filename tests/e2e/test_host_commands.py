"""Host commands: a file set aside for a new window, saving exported bytes, printing the page."""

import os
import subprocess
import time

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd


@flow
def opened_file_goes_to_the_new_window(programs):
    with harness.loaded_session(programs.norvel) as (s, main):
        # The main page has stopped asking for a file of its own (on a loaded machine its tries
        # can last well beyond a second), so the file set aside below is the new window's.
        s.wait_for("return document.getElementById('opened-file').dataset.asked === 'done'")
        equal(ok_value(wd.invoke(s, "take_opened_file"), "take_opened_file at start"), None, "file at start")
        path = "/home/someone/Notes/torn off tab.md"
        equal(ok_value(wd.invoke(s, "open_in_new_window", {"path": path}), "open_in_new_window"), None,
              "answer of open_in_new_window")
        handles = s.wait_for_handles(2)
        (new,) = set(handles) - {main}
        s.switch_to(new)
        harness.wait_loaded(s)
        s.wait_for("return document.getElementById('opened-file').classList.contains('taken')")
        equal(s.execute("return document.getElementById('opened-file').textContent"), path,
              "file shown by the new window")
        # Taken once: nobody gets it again.
        s.switch_to(main)
        equal(ok_value(wd.invoke(s, "take_opened_file"), "take_opened_file again"), None, "file after the take")
        equal(ok_value(wd.invoke(s, "take_opened_url"), "take_opened_url"), None, "address")
        equal(error_text(wd.invoke(s, "set_default_md_handler"), "set_default_md_handler"), "macOS only",
              "set_default_md_handler")


@flow
def save_file_replaces_a_file_in_place(programs):
    folder = programs.scratch / "saved"
    folder.mkdir(exist_ok=True)
    target = folder / "export.html"
    target.write_bytes(b"an older, longer export of the note")
    os.chmod(target, 0o600)
    inode = target.stat().st_ino
    content = "<h1>Caf\u00e9</h1>\n".encode() + bytes(range(256))
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        equal(ok_value(wd.invoke(s, "save_file", {"path": str(target), "bytes": list(content)}), "save_file"),
              None, "answer of save_file")
        equal(target.read_bytes(), content, "content after save_file")
        equal(target.stat().st_ino, inode, "the file is replaced in place")
        equal(oct(target.stat().st_mode & 0o777), oct(0o600), "permissions kept")

        for path, expected in ((folder / "missing" / "x.pdf", "write failed: No such file or directory (os error 2)"),
                               (folder, "write failed: Is a directory (os error 21)")):
            equal(error_text(wd.invoke(s, "save_file", {"path": str(path), "bytes": [1, 2]}), f"save_file {path}"),
                  expected, f"save_file onto {path}")
        check(not (folder / "missing").exists(), "no folder is made")

        # A long list travels apart from the call's text; one number in it that is no byte still
        # gets the argument error a short list gets, and writes nothing.
        long = list(content) * 40
        for bad, reason in ((256, "invalid value: integer `256`, expected u8"),
                            (1.5, "invalid type: floating point `1.5`, expected u8")):
            equal(error_text(wd.invoke(s, "save_file", {"path": str(folder / "bad.bin"), "bytes": long + [bad]}),
                             f"save_file with {bad}"),
                  f"invalid args `bytes` for command `save_file`: {reason}", f"a long list ending in {bad}")
        equal(sorted(p.name for p in folder.iterdir()), ["export.html"], "files in the folder")

        # Calls keep their order: a short save made right after a long one writes last.
        last = s.execute_async("""
            const [path, long, done] = arguments, h = window.norvelHost;
            Promise.all([h.invoke("save_file", {path, bytes: long}), h.invoke("save_file", {path, bytes: [1, 2]})])
              .then(() => done("ok"), e => done(String(e)));
        """, str(target), long)
        equal(last, "ok", "two saves one after the other")
        equal(target.read_bytes(), b"\x01\x02", "the file after a long save and then a short one")


@flow
def print_note_opens_the_print_dialog(programs):
    # Started as a user starts it: under automation the web view shows no print dialog. The call
    # is made from the stand-in page's command form, typed in with the keyboard.
    work = programs.scratch / "print"
    work.mkdir(exist_ok=True)
    with harness.started_program(programs.norvel, cwd=work) as program:
        window = harness.x11_window("Norvel")
        # Nothing outside the page tells when it has loaded, and keys typed before that are lost.
        # On a loaded machine the command is typed again: once into the field the first Tab may
        # have reached, then after a Tab from wherever the focus is (none when the keys came early).
        # The three attempts share the one limit of a wait.
        dialog = None
        for tab in (["Tab"], [], ["Tab"]):
            time.sleep(3.0)
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
            subprocess.run(["xdotool", "key", *tab, "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "20", "print_note"], check=True)
            subprocess.run(["xdotool", "key", "Return"], check=True)
            try:
                dialog = harness.x11_window("Print", limit=harness.LIMIT / 3)
                break
            except AssertionError:
                pass
        check(dialog is not None, "no print dialog came")
        time.sleep(0.3)
        # The one printer is "Print to File", writing output.pdf into the working folder.
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
        subprocess.run(["xdotool", "key", "Down"], check=True)
        time.sleep(0.2)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        pdf = work / "output.pdf"

        def printed():
            text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout if pdf.exists() else ""
            return text if "stand-in start page" in text else None
        text = harness.wait_until(printed, "nothing was printed", interval=0.2)
        # The page as it stood when it called: its form holds the command it called.
        check("print_note" in text, f"the printed page's text: {text!r}")
        check(program.poll() is None, "the program runs on after printing")


if __name__ == "__main__":
    harness.main()
