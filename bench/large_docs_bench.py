"""Documents of several megabytes across the bridge: convert_to's answer and save_file's "bytes".

    large_docs_bench.py BARE_WINDOW NORVEL [MB ...]     (default sizes: 5 20 80)

The export flow of the pages: convert_to answers the document as an array of byte numbers, and
save_file gets the same array back. The program runs beside a copy of itself whose pandoc is a
stand-in that copies a ready file of random bytes (the size asked) and notes the time it ended.
For each size:
- convert_to: how long after pandoc ended the page holds its array, and the GUI thread's longest
  block while the answer is handed over. Peer: the bare window's script-message handler answers
  the JSON text of the same array (made from the same file) and its page runs JSON.parse; timed
  from the call. The floor under the figure: the bare window's scheme answering as many bytes,
  read into an array as the bridge's page script reads them.
- save_file with that array: the GUI thread's blocks in all and the longest, and how much the UI
  process grows at its peak. Peer: the bare window's handler receives the same text
  (JSON.stringify of the arguments, as the bridge sends it) and answers null.
The saved file is compared with the ready file. The GUI thread is watched from outside (see
gui_probe.py); the two programs take turns. MB are 10^6 bytes.
"""

import contextlib
import hashlib
import os
import random
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import webdriver as wd  # noqa: E402

import gui_probe  # noqa: E402

REPS = int(os.environ.get("NORVEL_BENCH_REPS", "3"))
TIMEOUT = 600

# Goals for a 20 MB document (and linear growth in the size).
SAVE_BLOCKED_MS, SAVE_GROWTH_TIMES, CONVERT_BLOCK_MS, CONVERT_AFTER_MS = 150, 3.0, 100, 1000

CONVERT = """
const [kind, path, size, done] = arguments;
const bare = window.webkit.messageHandlers.bare;
window.benchDoc = null;
(async () => {
  const t = performance.now();
  const v = kind === "bare"
    ? await bare.postMessage("array " + path).then(t => JSON.parse(t))
    : await window.norvelHost.invoke("convert_to", {markdown: "# A document\\n", target: "html"});
  const at = performance.timeOrigin + performance.now();
  if (!Array.isArray(v) || v.length !== size) throw new Error("an answer of " + (v && v.length) + " numbers");
  window.benchDoc = v;
  done({at, ms: performance.now() - t});
})().catch(e => done({error: String(e)}));
"""

# The floor under the convert_to figure: the bare window's custom scheme answering the same number
# of bytes, read into an array the way the bridge's page script does it.
FETCH = """
const [size, done] = arguments;
(async () => {
  const t = performance.now();
  const r = await fetch("norvel://localhost/bench/bytes?n=" + size, {cache: "no-store"});
  const out = new Array(size), reader = r.body.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (let i = 0; i < value.length; i++) out[at++] = value[i];
  }
  if (at !== size) throw new Error("a body of " + at + " bytes");
  window.benchDoc = out;
  done({ms: performance.now() - t});
})().catch(e => done({error: String(e)}));
"""

SAVE = """
const [kind, path, done] = arguments;
const bare = window.webkit.messageHandlers.bare;
(async () => {
  const t = performance.now();
  const args = {path, bytes: window.benchDoc};
  if (kind === "bare") await bare.postMessage("i" + "k".repeat(32) + JSON.stringify(args) + "\\nsave_file");
  else await window.norvelHost.invoke("save_file", args);
  done({ms: performance.now() - t});
})().catch(e => done({error: String(e)}));
"""


def run(session, kind, script, *args):
    value = session.execute_async(script, *args, timeout=TIMEOUT)
    if "error" in value:
        raise SystemExit(f"{kind}: {value['error']}")
    return value


class Side:
    def __init__(self, kind, session, process_name, probe_windows):
        self.kind = kind
        self.session = session
        self.pid = gui_probe.child_named(session.driver.proc.pid, process_name)
        self.window = gui_probe.window_of(self.pid)
        self.memory = gui_probe.Memory(self.pid)
        probe_windows.append(self.window)


def stand_in_pandoc(folder, ready, stamp):
    """The program alone in `folder`, with a pandoc that copies `ready` to its output file."""
    folder.mkdir(parents=True, exist_ok=True)
    program = folder / "norvel"
    try:
        os.link(sys.argv[2], program)
    except OSError:
        shutil.copy2(sys.argv[2], program)
    pandoc = folder / "pandoc"
    pandoc.write_text(f'#!/bin/sh\ncp "{ready}" "$3" && date +%s%N > "{stamp}"\n')
    pandoc.chmod(0o755)
    return program


def measure_size(sides, probe, scratch, ready, stamp, size):
    data = random.Random(size).randbytes(size)
    ready.write_bytes(data)
    digest = hashlib.sha256(data).hexdigest()
    figures = {side.kind: {"convert after": [], "convert block": [], "save blocked": [], "save block": [],
                           "save growth": [], "save ms": [], "fetch": []} for side in sides}
    for rep in range(REPS):
        order = sides if rep % 2 == 0 else list(reversed(sides))
        for side in order:
            print(f"{size} bytes, round {rep + 1}: {side.kind}", file=sys.stderr, flush=True)
            f = figures[side.kind]
            idle = probe.idle_wait(side.window, 0.5)
            start = probe.mark()
            value = run(side.session, side.kind, CONVERT, side.kind, str(ready), size)
            end = probe.mark()
            probe.settle(side.window, start)
            if side.kind == "bare":
                f["convert after"].append(value["ms"])
            else:
                ended = int(stamp.read_text()) / 1e6
                f["convert after"].append(value["at"] - ended)
            f["convert block"].append(probe.blocks(side.window, start, end, idle)[1] * 1000)

            target = scratch / f"saved-{side.kind}.bin"
            target.unlink(missing_ok=True)
            idle = probe.idle_wait(side.window, 0.5)
            before = side.memory.reset_peak()
            start = probe.mark()
            value = run(side.session, side.kind, SAVE, side.kind, str(target))
            end = probe.mark()
            probe.settle(side.window, start)
            f["save growth"].append(max(0, side.memory.peak() - before))
            total, longest = probe.blocks(side.window, start, end, idle)
            f["save blocked"].append(total * 1000)
            f["save block"].append(longest * 1000)
            f["save ms"].append(value["ms"])
            if side.kind != "bare" and hashlib.sha256(target.read_bytes()).hexdigest() != digest:
                raise SystemExit(f"the file saved from a {size}-byte conversion differs from the document")
            target.unlink(missing_ok=True)
            if side.kind == "bare":
                side.session.execute("window.benchDoc = null")
                f["fetch"].append(run(side.session, side.kind, FETCH, size)["ms"])
        for side in sides:
            side.session.execute("window.benchDoc = null")
    return {kind: {k: statistics.median(v) if v else 0 for k, v in f.items()} for kind, f in figures.items()}


def main():
    sizes = [int(float(a) * 1e6) for a in sys.argv[3:]] or [5_000_000, 20_000_000, 80_000_000]
    scratch = Path(tempfile.mkdtemp(prefix="large-docs-", dir=os.environ.get("NORVEL_E2E_SCRATCH")))
    ready, stamp = scratch / "ready.bin", scratch / "pandoc-ended"
    program = stand_in_pandoc(scratch / "program", ready, stamp)
    os.environ["TMPDIR"] = str(scratch)  # the program's scratch folders, removed with the rest
    results = {}
    try:
        with contextlib.ExitStack() as stack:
            windows = []
            sides = []
            for kind, binary, name in (("bare", sys.argv[1], "bare_window"), ("program", program, "norvel")):
                s = stack.enter_context(wd.launch(binary))
                s.set_script_timeout(TIMEOUT)
                s.wait_for("return document.readyState === 'complete'")
                sides.append(Side(kind, s, name, windows))
            probe = stack.enter_context(gui_probe.Probe(windows))
            for size in sizes:
                results[size] = measure_size(sides, probe, scratch, ready, stamp, size)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    load = os.getloadavg()[0]
    print(f"(load average {load:.1f} on {os.cpu_count()} CPUs; medians of {REPS}; "
          f"GUI blocks seen by _NET_WM_PING every 4 ms)")
    for size, r in results.items():
        p, b = r["program"], r["bare"]
        mb = size / 1e6
        print(f"{mb:5.0f} MB convert_to answer: page holds the array {p['convert after']:7.0f} ms after pandoc ended "
              f"(bare handler + JSON.parse {b['convert after']:7.0f} ms); longest GUI block "
              f"{p['convert block']:6.0f} ms (bare {b['convert block']:6.0f} ms); the bare scheme's fetch of as many "
              f"bytes into an array: {b['fetch']:7.0f} ms")
        print(f"{mb:5.0f} MB save_file: GUI blocked {p['save blocked']:6.0f} ms in all, longest "
              f"{p['save block']:6.0f} ms, call {p['save ms']:7.0f} ms, UI process peak growth "
              f"{p['save growth'] / 1e6:7.1f} MB = {p['save growth'] / size:4.1f}x "
              f"(bare handler receiving the text: {b['save blocked']:6.0f} ms, longest {b['save block']:6.0f} ms, "
              f"{b['save ms']:7.0f} ms, {b['save growth'] / 1e6:7.1f} MB = {b['save growth'] / size:4.1f}x)")
    if 20_000_000 in results:
        p = results[20_000_000]["program"]
        met = lambda ok: "met" if ok else "NOT met"  # noqa: E731
        print(f"goals at 20 MB: save_file GUI blocked <= {SAVE_BLOCKED_MS} ms in all: "
              f"{met(p['save blocked'] <= SAVE_BLOCKED_MS)}; growth <= {SAVE_GROWTH_TIMES:.0f}x: "
              f"{met(p['save growth'] <= SAVE_GROWTH_TIMES * 20_000_000)}; convert_to GUI block <= "
              f"{CONVERT_BLOCK_MS} ms: {met(p['convert block'] <= CONVERT_BLOCK_MS)}; array within "
              f"{CONVERT_AFTER_MS} ms of pandoc: {met(p['convert after'] <= CONVERT_AFTER_MS)}")
    if len(results) > 1:
        small, large = min(results), max(results)
        ratio = large / small
        for key, label in (("convert after", "convert_to answer time"), ("save blocked", "save_file GUI time"),
                           ("save growth", "save_file growth")):
            a, z = results[small]["program"][key], results[large]["program"][key]
            print(f"linearity {label}: {z / a if a else float('inf'):.1f}x for {ratio:.0f}x the size")


if __name__ == "__main__":
    main()
