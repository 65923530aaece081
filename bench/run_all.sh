#!/usr/bin/env bash
# Runs every benchmark against its peer and prints the figures side by side:
#   bench/run_all.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
headless="$here/../tests/e2e/run_headless.sh"

for bin in "$build/bench/bare_window" "$build/bench/norvel_startup" "$build/tests/norvel_fixture"; do
  [ -x "$bin" ] || { echo "missing $bin: build first (cmake --build $build)" >&2; exit 1; }
done

"$headless" python3 "$here/startup_bench.py" "$build/bench/bare_window" "$build/bench/norvel_startup" 2>/dev/null
"$headless" python3 "$here/bridge_bench.py" "$build/bench/bare_window" "$build/tests/norvel_fixture" 2>/dev/null

# Micro-benchmarks of single units (Google Benchmark programs named *_bench).
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
