#!/usr/bin/env bash
# Runs every benchmark program of the build (bench/*_bench.cpp). Each prints its figure beside
# its peer's from the same run. The vault they share is generated once under /tmp.
set -euo pipefail
build="${1:-build}"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
