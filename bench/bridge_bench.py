"""The bridge from a page: a command with no work, and 16 MiB answers, binary and JSON text.

    bridge_bench.py BARE_WINDOW NORVEL_FIXTURE

Each figure is measured in the page of the program (through window.norvelHost and the fixture
commands) and beside it in the page of the bare window, which answers through the least the
platform offers: a script-message handler with reply (JSON text parsed in the page) and a
fetch() from its own scheme for bytes.

Both programs run at once, each under its own WebDriver session, and their measurements take
turns (batch for batch, call for call), so that other work on the machine weighs on both sides
alike. The timing runs inside the pages; WebDriver only starts each turn and collects its figure.

The pages' clock (performance.now) ticks in whole milliseconds, so single round trips cannot be
timed one by one: the round-trip figure is the median over batches of the mean time of one call.
"""

import contextlib
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import webdriver as wd  # noqa: E402

SIZE = 16 << 20
BATCH, BATCHES, TURN = 50, 60, 5  # TURN batches per turn
REPS = 7                          # large answers per side, after one to warm up

CALLS = """
const kind = arguments[0];
const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bare;
window.benchCalls = kind === "bare" ? {
  echo: () => bare.postMessage("echo").then(t => JSON.parse(t)),
  bytes: n => fetch("norvel://localhost/bench/bytes?n=" + n).then(r => r.arrayBuffer()),
  text: n => bare.postMessage("text " + n).then(t => JSON.parse(t)),
} : {
  echo: () => window.norvelHost.invoke("fixture_echo", {}),
  bytes: n => window.norvelHost.invoke("fixture_bytes", {size: n}),
  text: n => window.norvelHost.invoke("fixture_json_text", {size: n}),
};
"""

# Calls `warm` times untimed, then times `batches` batches of `batch` calls.
ROUND_TRIP = """
const [warm, batch, batches, done] = arguments;
(async () => {
  const echo = window.benchCalls.echo;
  for (let i = 0; i < warm; i++) await echo();
  const means = [];
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    for (let i = 0; i < batch; i++) await echo();
    means.push((performance.now() - t) / batch);
  }
  done({means});
})().catch(e => done({error: String(e)}));
"""

# One large answer, timed from the call to the value in hand (and its size checked).
LARGE = """
const [what, size, done] = arguments;
(async () => {
  const t = performance.now();
  const v = await window.benchCalls[what](size);
  const ms = performance.now() - t;
  const got = what === "bytes" ? v.byteLength : v.length;
  if (got !== size) throw new Error(what + " answer of " + got + " instead of " + size);
  done({ms});
})().catch(e => done({error: String(e)}));
"""


def run(session, kind, script, *args):
    value = session.execute_async(script, *args, timeout=120)
    if "error" in value:
        raise SystemExit(f"{kind}: {value['error']}")
    return value


def measure(sessions):
    """{kind: figures}, the kinds taking turns; which goes first alternates from turn to turn."""
    means = {kind: [] for kind in sessions}
    large = {kind: {"bytes": [], "text": []} for kind in sessions}
    order = list(sessions)
    for kind in order:
        run(sessions[kind], kind, ROUND_TRIP, 300, BATCH, 0)
    for turn in range(BATCHES // TURN):
        for kind in order if turn % 2 == 0 else reversed(order):
            means[kind] += run(sessions[kind], kind, ROUND_TRIP, 0, BATCH, TURN)["means"]
    for what in ("bytes", "text"):
        for rep in range(REPS + 1):
            for kind in order if rep % 2 == 0 else reversed(order):
                ms = run(sessions[kind], kind, LARGE, what, SIZE)["ms"]
                if rep > 0:  # the first call warms up
                    large[kind][what].append(ms)
    return {kind: {"round trip": statistics.median(means[kind]),
                   "bytes": statistics.median(large[kind]["bytes"]),
                   "text": statistics.median(large[kind]["text"])} for kind in sessions}


def mb_per_s(ms):
    return SIZE / 1e6 / (ms / 1e3)


def main():
    with contextlib.ExitStack() as stack:
        sessions = {}
        for kind, binary in (("bare", sys.argv[1]), ("program", sys.argv[2])):
            s = stack.enter_context(wd.launch(binary))
            s.set_script_timeout(120)
            s.wait_for("return document.readyState === 'complete'")
            s.execute(CALLS, kind)
            sessions[kind] = s
        figures = measure(sessions)
    bare, program = figures["bare"], figures["program"]
    load = os.getloadavg()[0]
    print(f"(load average {load:.1f} on {os.cpu_count()} CPUs: other programs slow both columns)")
    rt_p, rt_b = program["round trip"], bare["round trip"]
    print(f"{'command round trip, p50 of %d-call batch means' % BATCH:<48}"
          f"norvel {rt_p:8.3f} ms   bare handler {rt_b:8.3f} ms   "
          f"(goal < 0.2 ms: {'met' if rt_p < 0.2 else 'NOT met'})")
    for what, label, peer in (("bytes", "16 MiB binary answer", "bare fetch  "),
                              ("text", "16 MiB JSON text answer", "bare handler")):
        p, b = mb_per_s(program[what]), mb_per_s(bare[what])
        print(f"{label + ' (median of %d)' % REPS:<48}norvel {p:6.0f} MB/s   {peer} {b:6.0f} MB/s   "
              f"(goal >= 100 MB/s: {'met' if p >= 100 else 'NOT met'}; "
              f"{program[what]:.0f} ms vs {bare[what]:.0f} ms)")


if __name__ == "__main__":
    main()
