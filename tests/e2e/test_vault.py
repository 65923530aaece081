"""Vault commands through the real bridge: listing with ignore rules, reading, saving with the
conflict check, search; and one vault watched from two windows."""

import json
import os
import time

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd


def make_vault(root):
    vault = root
    (vault / "notes").mkdir(parents=True, exist_ok=True)
    (vault / "build").mkdir(exist_ok=True)
    (vault / ".gitignore").write_text("build/\n*.log\n")
    (vault / "notes" / "Alpha.md").write_text("# Alpha\nThe quick brown fox.\n")
    (vault / "Beta.md").write_text("---\ntitle: Beta note\n---\nNothing to find here.\n")
    (vault / "build" / "Gamma.md").write_text("ignored fox\n")
    (vault / "trace.log").write_text("fox in a log\n")
    return vault


@flow
def files_through_the_bridge(programs):
    vault = make_vault(programs.scratch / "bridge vault")
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "vault_list")
        listing = ok_value(wd.invoke(s, "vault_list", {"vault": str(vault)}), "vault_list")
        files = {f["path"]: f["ignored"] for f in listing["files"]}
        equal(files, {"notes/Alpha.md": False, "Beta.md": False, "build/Gamma.md": True, "trace.log": True},
              "listed files and their ignore marks")

        note = ok_value(wd.invoke(s, "vault_read", {"vault": str(vault), "path": "notes/Alpha.md"}), "vault_read")
        equal(note["markdown"], "# Alpha\nThe quick brown fox.\n", "the note's text")
        seen = note["modified"]
        equal(seen, int(os.stat(vault / "notes" / "Alpha.md").st_mtime_ns // 1_000_000), "the note's time")

        saved = ok_value(wd.invoke(s, "vault_write", {"vault": str(vault), "path": "notes/Alpha.md",
                                                      "markdown": "# Alpha\nSaved once.\n", "expectedMtime": seen}),
                         "vault_write with the time the page saw")
        equal((vault / "notes" / "Alpha.md").read_text(), "# Alpha\nSaved once.\n", "the saved text on disk")
        check(isinstance(saved, int) and saved >= seen, f"the answered time: {saved!r}")

        # Another program changes the note after the page read it: the page's stale save is refused.
        time.sleep(0.01)
        (vault / "notes" / "Alpha.md").write_text("# Alpha\nChanged elsewhere.\n")
        current = int(os.stat(vault / "notes" / "Alpha.md").st_mtime_ns // 1_000_000)
        refused = wd.invoke(s, "vault_write", {"vault": str(vault), "path": "notes/Alpha.md",
                                               "markdown": "# Alpha\nStale save.\n", "expectedMtime": saved - 1000})
        equal(error_text(refused, "a stale save"), f"conflict:{current}", "the conflict text")
        equal((vault / "notes" / "Alpha.md").read_text(), "# Alpha\nChanged elsewhere.\n",
              "the other program's text after the refused save")
        equal(sorted(p.name for p in (vault / "notes").iterdir()), ["Alpha.md"], "no temporary file left")

        hits = ok_value(wd.invoke(s, "vault_search", {"vault": str(vault), "query": "  FOX "}), "vault_search")
        equal([(h["path"], h["title"]) for h in hits], [], "no hit once the fox is gone from every visible note")
        hits = ok_value(wd.invoke(s, "vault_search", {"vault": str(vault), "query": "find"}), "vault_search")
        equal([(h["path"], h["title"]) for h in hits], [("Beta.md", "Beta note")], "hit with its display title")

        escape = wd.invoke(s, "vault_read", {"vault": str(vault), "path": "../outside.md"})
        check(isinstance(error_text(escape, "a path out of the vault"), str), "a path out of the vault is refused")


def events_seen(s):
    return s.execute("return window.seenChanges.slice()")


LISTEN = """
const done = arguments[0];
window.seenChanges = [];
window.norvelHost.listen("vault:changed", e => window.seenChanges.push(e.payload))
  .then(() => done(true), e => done(String(e)));
"""


def wait_for_path(s, path):
    return s.wait_for("return window.seenChanges.some(c => JSON.stringify(c).includes(arguments[0]))"
                      " ? window.seenChanges.slice() : null", path)


@flow
def one_vault_watched_from_two_windows(programs):
    vault = programs.scratch / "shared vault"
    vault.mkdir(exist_ok=True)
    (vault / "old.md").write_text("old\n")
    with wd.launch(programs.fixture) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "vault_watch_start")
        first = s.window_handle()
        before = set(s.window_handles())
        ok_value(wd.invoke(s, "fixture_main_window"), "opening a second main window")
        (second,) = set(s.wait_for_handles(len(before) + 1)) - before
        for handle in (first, second):
            s.switch_to(handle)
            harness.wait_loaded(s)
            equal(s.execute_async(LISTEN), True, "listening for vault:changed")
            ok_value(wd.invoke(s, "vault_watch_start", {"vault": str(vault)}), "vault_watch_start")

        (vault / "new.md").write_text("new\n")
        os.rename(vault / "old.md", vault / "renamed.md")
        for handle in (first, second):
            s.switch_to(handle)
            changes = wait_for_path(s, "renamed.md")
            change = next(c for c in changes if "renamed.md" in json.dumps(c))
            equal(change["vault"], str(vault), "the watched vault in the event")
            equal(change["renames"], [{"from": "old.md", "to": "renamed.md"}], "the rename as a pair")
            check(any("new.md" in c["paths"] for c in changes), f"the new note among the paths: {changes}")

        # One window stops: the other still hears about changes, and so does the first, whose
        # listener is still there.
        s.switch_to(first)
        ok_value(wd.invoke(s, "vault_watch_stop", {"vault": str(vault)}), "vault_watch_stop in one window")
        (vault / "after one stop.md").write_text("x\n")
        s.switch_to(second)
        wait_for_path(s, "after one stop.md")

        # The last stop ends the watch: nothing more arrives.
        ok_value(wd.invoke(s, "vault_watch_stop", {"vault": str(vault)}), "vault_watch_stop in the other window")
        count = len(events_seen(s))
        (vault / "after both stops.md").write_text("x\n")
        time.sleep(1.0)  # well past the 200 ms batch window
        equal(len(events_seen(s)), count, "events after the last stop")

        # Starting again after the stop watches anew.
        ok_value(wd.invoke(s, "vault_watch_start", {"vault": str(vault)}), "vault_watch_start after the stop")
        (vault / "after restart.md").write_text("x\n")
        wait_for_path(s, "after restart.md")
        ok_value(wd.invoke(s, "vault_watch_stop", {"vault": str(vault)}), "final vault_watch_stop")


if __name__ == "__main__":
    harness.main()
