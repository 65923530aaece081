#!/usr/bin/env bash
# Runs every libFuzzer program of a fuzz build for a while, each from its seed corpus and past
# findings (copied, so that what a run adds stays out of the tree):
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR SECONDS}" && pwd)"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/norvel-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
for program in "$build"/tests/fuzz_*; do
  name="$(basename "$program")"
  case "$name" in fuzz_replay_*) continue ;; esac
  target="${name#fuzz_}"
  mkdir -p "$work/$target"
  cp -r "$here/corpus/$target/." "$work/$target/"
  [ -d "$here/findings/$target" ] && cp -r "$here/findings/$target/." "$work/$target/"
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$work" && "$program" -max_total_time="$seconds" -timeout=10 -max_len=4096 "$work/$target" >"$work/$target.log" 2>&1); then
    echo "fuzz: $target found a problem; its input is in the log:" >&2
    tail -40 "$work/$target.log" >&2
    mkdir -p "$here/findings/$target"
    cp "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$here/findings/$target/" 2>/dev/null || true
    status=1
  fi
done
exit "$status"
