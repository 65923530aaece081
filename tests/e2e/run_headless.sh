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
# The one limit of every wait, as the flows have it (NORVEL_E2E_TIME_FACTOR scales it).
limit="$(PYTHONPATH="$here" python3 -c 'import webdriver; print(int(webdriver.LIMIT))')"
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
    local deadline=$((SECONDS + limit))
    while kill -0 "$xvfb_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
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
# two runs starting at once cannot both take (xvfb-run -a can), and passes stale locks by. It
# writes the number once it accepts clients, so the run waits for that line on a pipe. Its cookie
# is this run's alone (the server takes any entry of the file; the clients look theirs up by
# number, added below).
# -noreset: by default an X server resets when its last client leaves, and a client connecting
# meanwhile is dropped ("cannot open display"). Between two flows, or while a flow polls with
# xdotool for a program that is still starting, the last client leaves all the time; on a loaded
# machine the next one often connects during the reset.
cookie="$(mcookie)"
export XAUTHORITY="$scratch/xauthority"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
mkfifo "$scratch/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
# At end of file (the server ended before it was ready) or after the limit, no number.
display=""
read -r -t "$limit" display <"$scratch/display" || true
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
