"""Commands that wait on programs of the desktop hold up no other command: with the program on two
CPUs, sixteen reveals through an "xdg-open" and two conversions through a pandoc that both wait
until the flow lets them end, a listing still answers while they wait. And the programs the desktop starts get the standard streams
and none of the program's own descriptors (the web engine's among them)."""

import contextlib
import os
import shutil
import time

import harness
from harness import check, equal, flow, ok_value
import webdriver as wd

OPENS = 16
CONVERSIONS = 2

# Starts every call without waiting for it; the page keeps how each one settles.
START_CALLS = """
const [vault, opens, conversions, done] = arguments;
const settle = call => call.then(value => ({ok: true, value}), error => ({ok: false, error}));
window.waiting = [];
for (let i = 0; i < conversions; i++)
  window.waiting.push(settle(window.norvelHost.invoke("convert_to", {markdown: "# Slow\\n", target: "html"})));
for (let i = 0; i < opens; i++)
  window.waiting.push(settle(window.norvelHost.invoke("vault_reveal", {vault})));
done(true);
"""

SETTLED = """
const done = arguments[0];
Promise.all(window.waiting).then(done);
"""


@contextlib.contextmanager
def stand_in_opener(scratch, script):
    """An "xdg-open" running `script` (shell lines) first on the PATH of the programs started
    inside the block."""
    bin_dir = scratch / "bin"
    bin_dir.mkdir(parents=True)
    (bin_dir / "xdg-open").write_text(f"#!/bin/sh\n{script}\n")
    (bin_dir / "xdg-open").chmod(0o755)
    saved_path = os.environ["PATH"]
    os.environ["PATH"] = f"{bin_dir}:{saved_path}"
    try:
        yield
    finally:
        os.environ["PATH"] = saved_path


def lines(path):
    return path.read_text().splitlines() if path.exists() else []


@flow
def a_listing_answers_while_opens_and_conversions_wait(programs):
    if not shutil.which("taskset"):
        raise harness.Skip("no taskset to hold the program to two CPUs")
    scratch = programs.scratch / "waiting"
    opened = scratch / "opened.log"

    # The stand-ins below note that they started, then wait until this file exists.
    release = scratch / "release"
    hold = f"while [ ! -e '{release}' ]; do sleep 0.05; done"

    # The program alone in a folder, with a stand-in pandoc beside it, and started through a
    # launcher that holds it (and all it starts) to CPUs 0 and 1.
    folder = scratch / "program"
    folder.mkdir(parents=True)
    shutil.copy2(programs.norvel, folder / "norvel")
    converted = scratch / "converted.log"
    (folder / "pandoc").write_text(f"#!/bin/sh\necho started >> '{converted}'\n{hold}\nprintf '<p>slow</p>' > \"$3\"\n")
    (folder / "pandoc").chmod(0o755)
    launcher = folder / "on-two-cpus"
    launcher.write_text(f"#!/bin/sh\nexec taskset -c 0,1 '{folder / 'norvel'}' \"$@\"\n")
    launcher.chmod(0o755)

    vault = scratch / "vault"
    (vault / "sub").mkdir(parents=True)
    for name in ["a.md", "b.md", "sub/c.md"]:
        (vault / name).write_text(f"# {name}\n")

    with stand_in_opener(scratch, f"echo \"$1\" >> '{opened}'\n{hold}"):
        with wd.launch(launcher) as s:
            harness.wait_loaded(s)
            harness.require_command(s, "vault_list")
            s.execute_async(START_CALLS, str(vault), OPENS, CONVERSIONS)
            # Every call starts while the others wait: a runtime that makes them queue starts fewer.
            harness.wait_until(lambda: len(lines(opened)) == OPENS and len(lines(converted)) == CONVERSIONS,
                               lambda: f"{len(lines(opened))} opens and {len(lines(converted))} conversions "
                                       f"started, expected {OPENS} and {CONVERSIONS}")
            # None of them can end before the release, so a listing held up behind them never answers.
            started = time.monotonic()
            try:
                listing = ok_value(wd.invoke(s, "vault_list", {"vault": str(vault)}), "vault_list")
            except wd.WebDriverError as e:
                raise AssertionError(f"vault_list did not answer while the opens and conversions waited: {e}") from e
            print(f"     vault_list answered in {time.monotonic() - started:.2f} s with {OPENS} opens and "
                  f"{CONVERSIONS} conversions waiting", flush=True)
            check(isinstance(listing, dict) and listing, f"vault_list answered {listing!r}")

            release.touch()
            results = s.execute_async(SETTLED)
            for r in results[:CONVERSIONS]:
                equal(bytes(ok_value(r, "a slow conversion")), b"<p>slow</p>", "a slow conversion's document")
            for r in results[CONVERSIONS:]:
                equal(ok_value(r, "a slow reveal"), None, "a slow reveal's answer")
            equal(lines(opened), [os.path.realpath(vault)] * OPENS, "the folders handed to xdg-open")


@flow
def an_opener_inherits_only_the_standard_streams(programs):
    scratch = programs.scratch / "descriptors"
    seen = scratch / "descriptors.log"
    vault = scratch / "vault"
    vault.mkdir(parents=True)
    # What a program started by xdg-open would get: the listing's own folder aside, 0 to 2.
    with stand_in_opener(scratch, f"ls -1 /proc/self/fd | grep -vx 3 | tr '\\n' ' ' > '{seen}'"):
        with wd.launch(programs.norvel) as s:
            harness.wait_loaded(s)
            equal(ok_value(wd.invoke(s, "vault_reveal", {"vault": str(vault)}), "vault_reveal"), None, "the reveal")
            equal(seen.read_text(), "0 1 2 ", "the descriptors xdg-open passes on")


harness.main()
