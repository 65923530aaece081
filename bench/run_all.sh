#!/usr/bin/env bash
# Runs every benchmark against its peer and prints the figures side by side:
#   bench/run_all.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
headless="$here/../tests/e2e/run_headless.sh"

for bin in "$build/bench/bare_window" "$build/bench/norvel_startup" "$build/tests/norvel_fixture" "$build/src/norvel"; do
  [ -x "$bin" ] || { echo "missing $bin: build first (cmake --build $build)" >&2; exit 1; }
done

# The session's accessibility registry announces itself on standard output; the rest is figures.
# Its other chatter goes to a log that is shown only when a benchmark fails.
quiet() {
  local log status=0
  log="$(mktemp)"
  "$@" 2>"$log" | { grep -v '^SpiRegistry daemon' || true; } || status=$?
  if [ "$status" -ne 0 ]; then
    echo "failed ($status): $*" >&2
    grep -v -e '^dbus-daemon' -e 'mesa_shader_cache' "$log" | tail -20 >&2
  fi
  rm -f "$log"
  return "$status"
}
quiet "$headless" python3 "$here/startup_bench.py" "$build/bench/bare_window" "$build/bench/norvel_startup"
quiet "$headless" python3 "$here/bridge_bench.py" "$build/bench/bare_window" "$build/tests/norvel_fixture"
quiet "$headless" python3 "$here/large_docs_bench.py" "$build/bench/bare_window" "$build/src/norvel"
quiet "$headless" python3 "$here/answer_memory_bench.py" "$build/src/norvel"

# The vault and watcher benchmarks (programs named *_bench), each with its own peer.
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  # The watcher benchmark takes the vault the listing benchmark generated.
  if [ "$(basename "$b")" = watcher_bench ] && [ -d /tmp/norvel-bench/vault ]; then
    "$b" /tmp/norvel-bench/vault
  else
    "$b"
  fi
done
