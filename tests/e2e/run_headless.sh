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
cleanup() {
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

# Not exec'd, so that the trap above removes the folder when the run ends.
status=0
dbus-run-session --config-file="$here/session-bus.conf" -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@" || status=$?
exit "$status"
