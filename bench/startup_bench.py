"""Start-up to the first page loaded: the program against a bare GTK + WebKitGTK window.

    startup_bench.py BARE_WINDOW NORVEL_STARTUP [ROUNDS]

Both programs end themselves when their first page has finished loading; the figure is the time
from spawning the process to its exit. Runs alternate between the two, after a warm-up of each,
and what is left of each run (its web processes) is ended before the next starts.
"""

import ctypes
import os
import statistics
import subprocess
import sys
import time

GOAL = 1.10
PR_SET_CHILD_SUBREAPER = 36


def end_group(pgid):
    """Ends what is left of a run: its web processes outlive the program for a while. They were
    handed to this process (a subreaper), so it can wait for them to be gone."""
    try:
        os.killpg(pgid, 9)
    except ProcessLookupError:
        pass
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return


def once(argv):
    started = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        status = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        raise SystemExit(f"{argv[0]} did not finish loading its page in 30 s")
    elapsed = time.perf_counter() - started
    end_group(proc.pid)
    if status != 0:
        raise SystemExit(f"{argv[0]} ended with status {status} before its page loaded")
    return elapsed * 1000


def main():
    # Orphaned web processes come to this process instead of to init, which reaps them late.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    bare, program = [sys.argv[1], "--exit-on-load"], [sys.argv[2]]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    for argv in (bare, program, bare, program):
        once(argv)
    bare_ms, program_ms = [], []
    for _ in range(rounds):
        bare_ms.append(once(bare))
        program_ms.append(once(program))
    b, p = statistics.median(bare_ms), statistics.median(program_ms)
    ratio = p / b
    print(f"{'start-up to first page loaded (median of %d)' % rounds:<48}"
          f"norvel {p:8.1f} ms   bare window {b:8.1f} ms   ratio {ratio:.2f} "
          f"(goal <= {GOAL:.2f}: {'met' if ratio <= GOAL else 'NOT met'})")
    print(f"{'  fastest run':<48}norvel {min(program_ms):8.1f} ms   bare window {min(bare_ms):8.1f} ms")


if __name__ == "__main__":
    main()
