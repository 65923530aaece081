#!/usr/bin/env bash
# Runs its arguments inside a private X server and session bus, with a fresh home so that
# WebKit's website data and caches of one run never leak into another. The bus has a
# configuration of its own (session-bus.conf): it starts no service of the machine's.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/norvel-e2e.XXXXXX")"
marker="NORVEL_E2E_SCRATCH=$scratch"

# WebKit's helper processes outlive a program that ended abruptly and keep writing into the
# scratch folder. Every process of this run carries the marker in its environment, so exactly
# those are ended (bash builtins only, so that the scan meets no process of its own).
end_leftovers() {
  local env pid var
  for env in /proc/[0-9]*/environ; do
    pid="${env#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] && continue
    while IFS= read -r -d '' var; do
      if [ "$var" = "$marker" ]; then
        kill -KILL "$pid" 2>/dev/null || true
        break
      fi
    done 2>/dev/null < "$env" || true
  done
}
xvfb_pid=""
cleanup() {
  # The X server first, with time to remove its lock and socket, then whatever else is left.
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  end_leftovers
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/cache" "$scratch/config"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config"
export NO_AT_BRIDGE=1
# The tests may keep their own scratch files here; it goes with the rest.
export "$marker"

# An X server of its own: Xvfb takes the first free display number itself (-displayfd), which
# two runs starting at once cannot both take (xvfb-run -a can), and passes stale locks by. Its
# cookie is this run's alone.
cookie="$(mcookie)"
export XAUTHORITY="$scratch/xauthority"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display="$(head -n 1 "$scratch/display" 2>/dev/null || true)"
if [ -z "$display" ]; then
  echo "run_headless: Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" . "$cookie"
export DISPLAY=":$display"

# Not exec'd, so that the trap above removes the folder when the run ends.
status=0
dbus-run-session --config-file="$here/session-bus.conf" -- "$@" || status=$?
exit "$status"
