"""The bridge from a page: a command with no work, and 16 MiB answers, binary and JSON text.

    bridge_bench.py BARE_WINDOW NORVEL_FIXTURE

Each figure is measured in the page of the program (through window.norvelHost and the fixture
commands) and beside it in the page of the bare window, which answers through the least the
platform offers: a script-message handler with reply (JSON text parsed in the page) and a
fetch() from its own scheme for bytes.

The pages' clock (performance.now) ticks in whole milliseconds, so single round trips cannot be
timed one by one: the round-trip figure is the median over batches of the mean time of one call.
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import webdriver as wd  # noqa: E402

SIZE = 16 << 20
BATCH, BATCHES = 50, 60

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

ROUND_TRIP = """
const [batch, batches, done] = arguments;
(async () => {
  const echo = window.benchCalls.echo;
  for (let i = 0; i < 300; i++) await echo();
  const means = [];
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    for (let i = 0; i < batch; i++) await echo();
    means.push((performance.now() - t) / batch);
  }
  means.sort((x, y) => x - y);
  done({p50: means[means.length >> 1], best: means[0]});
})().catch(e => done({error: String(e)}));
"""

LARGE = """
const [what, size, reps, done] = arguments;
(async () => {
  const call = window.benchCalls[what];
  const times = [];
  for (let r = 0; r < reps + 1; r++) {
    const t = performance.now();
    const v = await call(size);
    const got = what === "bytes" ? v.byteLength : v.length;
    if (got !== size) throw new Error(what + " answer of " + got + " instead of " + size);
    if (r > 0) times.push(performance.now() - t);  // the first run warms up
  }
  times.sort((x, y) => x - y);
  done({median: times[times.length >> 1]});
})().catch(e => done({error: String(e)}));
"""


def measure(binary, kind):
    with wd.launch(binary) as s:
        s.set_script_timeout(120)
        s.wait_for("return document.readyState === 'complete'")
        s.execute(CALLS, kind)
        figures = {"round trip": s.execute_async(ROUND_TRIP, BATCH, BATCHES, timeout=120)}
        for what in ("bytes", "text"):
            figures[what] = s.execute_async(LARGE, what, SIZE, 5, timeout=120)
        for name, value in figures.items():
            if "error" in value:
                raise SystemExit(f"{kind}: {name}: {value['error']}")
        return figures


def mb_per_s(ms):
    return SIZE / 1e6 / (ms / 1e3)


def main():
    bare = measure(sys.argv[1], "bare")
    program = measure(sys.argv[2], "program")
    rt_p, rt_b = program["round trip"]["p50"], bare["round trip"]["p50"]
    print(f"{'command round trip, p50 of %d-call batch means' % BATCH:<48}"
          f"norvel {rt_p:8.3f} ms   bare handler {rt_b:8.3f} ms   "
          f"(goal < 0.2 ms: {'met' if rt_p < 0.2 else 'NOT met'})")
    for what, label, peer in (("bytes", "16 MiB binary answer", "bare fetch  "),
                              ("text", "16 MiB JSON text answer", "bare handler")):
        p, b = mb_per_s(program[what]["median"]), mb_per_s(bare[what]["median"])
        print(f"{label + ' (median of 5)':<48}norvel {p:6.0f} MB/s   {peer} {b:6.0f} MB/s   "
              f"(goal >= 100 MB/s: {'met' if p >= 100 else 'NOT met'}; "
              f"{program[what]['median']:.0f} ms vs {bare[what]['median']:.0f} ms)")


if __name__ == "__main__":
    main()
