#!/usr/bin/env bash
# Runs every libFuzzer program of a fuzz build for a while, each from its seed corpus and past
# findings (copied, so that what a run adds stays out of the tree):
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS
# An input may be up to 16 KB long (a rule file with long lines, a deep path), and one that takes
# longer than FUZZ_TIMEOUT seconds (default 5) is a finding, as a crash or undefined behaviour is.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR SECONDS}" && pwd)"
seconds="${2:-60}"
timeout="${FUZZ_TIMEOUT:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/norvel-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# A finding's trace names files and lines through the symbolizer of the fuzzing compiler.
llvm_bin=/usr/lib/llvm-19/bin
if [ -x "$llvm_bin/llvm-symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH="$llvm_bin/llvm-symbolizer"
  export PATH="$llvm_bin:$PATH"
else
  echo "fuzz: no llvm-symbolizer in $llvm_bin (scripts/setup.sh fuzz installs it); traces stay unsymbolized" >&2
fi
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# What a target leaves in the temporary folder (the path guard's scratch vault) goes with the run.
export TMPDIR="$work"
status=0
for program in "$build"/tests/fuzz_*; do
  name="$(basename "$program")"
  case "$name" in fuzz_replay_*) continue ;; esac
  target="${name#fuzz_}"
  mkdir -p "$work/$target"
  cp -r "$here/corpus/$target/." "$work/$target/"
  [ -d "$here/findings/$target" ] && cp -r "$here/findings/$target/." "$work/$target/"
  echo "fuzz: $target for ${seconds}s"
  if (cd "$work" && "$program" -max_total_time="$seconds" -timeout="$timeout" -max_len=16384 -print_final_stats=1 \
    "$work/$target" >"$work/$target.log" 2>&1); then
    # The run's own counts: executions, speed, coverage and corpus at its end.
    grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs|stat::)' "$work/$target.log" | sed "s/^/fuzz: $target: /"
  else
    echo "fuzz: $target found a problem; its input is in the log:" >&2
    tail -40 "$work/$target.log" >&2
    mkdir -p "$here/findings/$target"
    cp "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$here/findings/$target/" 2>/dev/null || true
    status=1
  fi
done
exit "$status"
