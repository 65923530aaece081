"""The stand-in pages: what they show, their command form, the watch panel, and how they behave
without the host bridge."""

import time
from pathlib import Path

import harness
from harness import check, equal, flow, ok_value
import webdriver as wd

WEB = Path(__file__).resolve().parents[2] / "web"

# Fills the page's command form, submits it and gives the answer box once it shows an outcome.
CALL_FORM = """
const [name, args, done] = arguments;
const form = document.getElementById("call");
const out = form.querySelector(".answer");
form.querySelector("[name=command]").value = name;
form.querySelector("[name=args]").value = args;
out.className = "answer";
form.querySelector("button[type=submit]").click();
const wait = () => out.classList.contains("ok") || out.classList.contains("error")
  ? done([out.classList.contains("ok") ? "ok" : "error", out.textContent]) : setTimeout(wait, 20);
wait();
"""


def page_state(s):
    return s.execute("""return {
        product: document.querySelector('.brand').lastChild.textContent,
        host: document.getElementById('host').textContent,
        where: document.getElementById('where').textContent,
        callDisabled: document.querySelector('#call button[type=submit]').disabled,
        answer: document.querySelector('#call .answer').textContent}""")


@flow
def main_page(programs):
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        state = page_state(s)
        equal(state["product"], "Norvel", "product name on the page")
        equal(state["host"], "desktop host", "host badge")
        equal(state["where"], "main window · index.html", "window named on the page")
        kind, text = s.execute_async(CALL_FORM, "focus_window_now", "{}")
        equal(kind, "ok", f"outcome of focus_window_now ({text!r})")
        check(text.startswith("null\n"), f"answer shown: {text!r}")
        kind, text = s.execute_async(CALL_FORM, "nope_nope", "")
        equal((kind, text), ("error", "Command nope_nope not found"), "an unknown command on the page")
        kind, text = s.execute_async(CALL_FORM, "focus_window_now", "{not json")
        equal(kind, "error", "outcome of arguments that are not JSON")
        check(text.startswith("The arguments are not JSON"), f"message for bad arguments: {text!r}")


@flow
def capture_page(programs):
    with wd.launch(programs.fixture) as s:
        ok_value(wd.invoke(s, "open_quick_note"), "open_quick_note")
        s.wait_for_handles(2)
        harness.switch_to_page(s, "/app/capture.html")
        harness.wait_loaded(s)
        state = page_state(s)
        equal(state["product"], "New note", "heading of the capture page")
        equal(state["host"], "desktop host", "host badge")
        equal(state["where"], "quick capture", "window named on the page")
        equal(ok_value(wd.invoke(s, "fixture_window_label"), "label"), "capture", "label of the capture window")
        # Raw bytes are shown by their length and first bytes.
        kind, text = s.execute_async(CALL_FORM, "fixture_bytes", '{"size": 3}')
        equal(kind, "ok", f"outcome of fixture_bytes ({text!r})")
        check(text.startswith("ArrayBuffer, 3 bytes: 00 01 02"), f"bytes shown: {text!r}")
        # The page fits its small window: nothing spills over or needs a scroll bar.
        fits = s.execute("""const main = document.querySelector('main');
            const button = document.querySelector('#call button').getBoundingClientRect();
            return [document.documentElement.scrollWidth <= innerWidth, main.scrollWidth <= main.clientWidth,
                    main.scrollHeight <= main.clientHeight, button.right <= innerWidth]""")
        equal(fits, [True, True, True, True], "capture page fits its window (page, width, height, button)")


@flow
def pages_without_the_bridge(programs):
    with wd.launch(programs.norvel) as s:
        for page in ("index.html", "app/capture.html"):
            s.navigate((WEB / page).as_uri())
            harness.wait_loaded(s)
            state = page_state(s)
            equal(state["host"], "no host bridge", f"host badge of {page} outside the program")
            equal(state["callDisabled"], True, f"call button of {page} outside the program")
            check("need the desktop host" in state["answer"], f"{page} says why: {state['answer']!r}")
        s.navigate((WEB / "index.html").as_uri())
        harness.wait_loaded(s)
        watch = s.execute("return [document.getElementById('start').disabled,"
                          " document.getElementById('watch-status').textContent]")
        equal(watch, [True, "Watching needs the desktop host."], "watch panel outside the program")


@flow
def watch_panel_shows_changes(programs):
    vault = programs.scratch / "watched vault"
    vault.mkdir(exist_ok=True)
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "vault_watch_start")
        s.execute("document.getElementById('vault').value = arguments[0];"
                  "document.getElementById('start').click();", str(vault))
        status = s.wait_for("const t = document.getElementById('watch-status').textContent;"
                            "return t.startsWith('Watching') || t.startsWith('Could not') ? t : null")
        equal(status, f"Watching {vault}", "status after starting the watch")
        (vault / "first note.md").write_text("# hello\n")
        shown = s.wait_for("const items = [...document.querySelectorAll('#events li:not(.empty)')];"
                           "return items.some(li => li.textContent.includes('first note.md'))"
                           " ? items.map(li => li.textContent) : null")
        check(any("first note.md" in item for item in shown), f"events listed: {shown}")
        s.execute("document.getElementById('stop').click()")
        s.wait_for("return document.getElementById('watch-status').textContent === 'Not watching.'")
        count = s.execute("return document.querySelectorAll('#events li:not(.empty)').length")
        (vault / "second note.md").write_text("later\n")
        time.sleep(1.0)  # the watcher batches for 200 ms; a stopped watch must stay silent
        equal(s.execute("return document.querySelectorAll('#events li:not(.empty)').length"), count,
              "events after stopping the watch")


if __name__ == "__main__":
    harness.main()
