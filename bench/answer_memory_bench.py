"""What the UI process keeps after big answers: repeated vault_list of a 200,000-note vault.

    answer_memory_bench.py NORVEL [CALLS]     (default: 70 calls)

The pages list a vault after every change event, so over a day a large vault's listing (an
answer of about 23 MB) is asked for many times. The program lists a generated vault of 200,000
small notes (made once in /tmp/norvel-bench-large and reused) from its main page CALLS times,
the page dropping each answer once it has it. Printed: the UI process's resident size at start
(page loaded, idle), the first call's peak (VmHWM after a reset, see gui_probe.py), the size
after 5, 20, 45 and all the calls, and again once the pools' extra threads have left (5 idle
seconds). Goal: at most 200 MB above the size at start after 70 calls.

The listing's speed in the same run: each call is timed in the page from the invoke to the
parsed answer, and GNU find printing the same visible tree with the same facts runs between the
calls (its output read, not kept), so that the two take turns. The page's figure holds the
bridge and the page's JSON.parse as well as the listing, so it is compared with find as it is
and also without that parse (timed alone afterwards on a text of the same length). The listing
alone against find is listing_bench's figure: `listing_bench /tmp/norvel-bench-large/vault`.
MB are 10^6 bytes.
"""

import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import webdriver as wd  # noqa: E402

import gui_probe  # noqa: E402

VERSION = "norvel-bench-large-vault 1"
NOTES = 200_000
ROOT = "/tmp/norvel-bench-large"
GOAL_GROWTH = 200e6
GOAL_RATIO = 1.2
MARKS = (1, 5, 20, 45)

LIST = """
const [vault, done] = arguments;
(async () => {
  const t = performance.now();
  const v = await window.norvelHost.invoke("vault_list", {vault});
  const ms = performance.now() - t;
  done({ms, files: v.files.length});
})().catch(e => done({error: String(e)}));
"""

# The page's own share of a call: the answer's text parsed once more, from a string of the same
# length it keeps for this (so that no copy is timed).
PARSE = """
const [vault, done] = arguments;
(async () => {
  if (!window.benchText) {
    const v = await window.norvelHost.invoke("vault_list", {vault});
    window.benchText = JSON.stringify(v);
  }
  const t = performance.now();
  const v = JSON.parse(window.benchText);
  done({ms: performance.now() - t, files: v.files.length, bytes: window.benchText.length});
})().catch(e => done({error: String(e)}));
"""


def large_vault():
    """The generated vault: 200,000 notes of a few hundred bytes in 1,000 folders."""
    vault = os.path.join(ROOT, "vault")
    stamp = os.path.join(ROOT, "complete")
    if os.path.exists(stamp) and open(stamp).read() == VERSION:
        return vault
    subprocess.run(["rm", "-rf", ROOT], check=True)
    print(f"generating the 200,000-note vault in {vault} (once)...", file=sys.stderr, flush=True)
    rng = random.Random(23)
    now = 1_700_000_000
    per_folder = NOTES // 1000
    for i in range(NOTES):
        folder = os.path.join(vault, "area-%02d" % (i // per_folder // 50), "topic-%02d" % (i // per_folder % 50))
        if i % per_folder == 0:
            os.makedirs(folder)
        path = os.path.join(folder, "note-%06d.md" % i)
        with open(path, "w") as fh:
            fh.write("# Note %d\n\n%s\n" % (i, "lorem ipsum " * rng.randint(5, 40)))
        t = now - rng.randint(0, 2 * 365 * 86400)
        os.utime(path, (t, t))
    with open(stamp, "w") as fh:
        fh.write(VERSION)
    return vault


def find_ms(vault):
    # Hidden names, node_modules and .ntmp names are pruned as the listing prunes them.
    argv = ["find", vault, "-mindepth", "1", "(", "-name", ".*", "-o", "-name", "node_modules", "-o", "-name",
            "*.ntmp", ")", "-prune", "-o", "-type", "f", "-printf", "%P\\t%s\\t%T@\\n"]
    t = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.PIPE, check=True)
    return (time.perf_counter() - t) * 1000


def run(session, script, *args):
    value = session.execute_async(script, *args, timeout=600)
    if "error" in value:
        raise SystemExit(f"the page: {value['error']}")
    return value


def main():
    program = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 70
    vault = large_vault()
    with wd.launch(program) as session:
        session.set_script_timeout(600)
        session.wait_for("return document.readyState === 'complete' && !!window.norvelHost")
        memory = gui_probe.Memory(gui_probe.child_named(session.driver.proc.pid, "norvel"))
        time.sleep(2)
        start = memory.now()
        sizes, list_times, find_times = {}, [], []
        first_peak = first_ms = 0
        for i in range(1, calls + 1):
            print(f"call {i} of {calls}", file=sys.stderr, flush=True)
            before = memory.reset_peak()
            value = run(session, LIST, vault)
            if value["files"] != NOTES:
                raise SystemExit(f"vault_list gave {value['files']} files, expected {NOTES}")
            if i == 1:
                first_peak, first_ms = memory.peak(), value["ms"]
                first_before = before
            else:
                list_times.append(value["ms"])
            find_times.append(find_ms(vault))
            if i in MARKS or i == calls:
                sizes[i] = memory.now()
        time.sleep(6)
        settled = memory.now()
        parse = [run(session, PARSE, vault) for _ in range(5)]

    mb = lambda b: b / 1e6  # noqa: E731
    parse_ms = statistics.median(p["ms"] for p in parse)
    list_ms, peer_ms = statistics.median(list_times or [first_ms]), statistics.median(find_times)
    print(f"(load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs; {calls} calls of vault_list, "
          f"{NOTES:,} notes, answer {parse[0]['bytes'] / 1e6:.1f} MB)")
    print(f"UI process at start: {mb(start):7.1f} MB")
    print(f"first call's peak:   {mb(first_peak):7.1f} MB (+{mb(first_peak - first_before):.1f} MB over the "
          f"size before it, {first_ms:.0f} ms)")
    for n, size in sizes.items():
        print(f"after {n:3d} calls:     {mb(size):7.1f} MB (+{mb(size - start):.1f} MB)")
    print(f"6 s later:           {mb(settled):7.1f} MB (+{mb(settled - start):.1f} MB)")
    grown = sizes[calls] - start
    print(f"goal: at most {mb(GOAL_GROWTH):.0f} MB above the start after {calls} calls: "
          f"{'met' if grown <= GOAL_GROWTH else 'NOT met'} (+{mb(grown):.1f} MB)")
    print(f"vault_list, call to parsed answer in the page: {list_ms:6.0f} ms (median of the calls after the first)")
    print(f"  of it JSON.parse of the answer in the page:  {parse_ms:6.0f} ms")
    print(f"find -type f -printf, same visible tree:       {peer_ms:6.0f} ms (median, between the calls)")
    print(f"ratio vault_list / find: {list_ms / peer_ms:.2f} as the page sees it, "
          f"{(list_ms - parse_ms) / peer_ms:.2f} without the page's parse (goal <= {GOAL_RATIO:.2f})")


if __name__ == "__main__":
    main()
