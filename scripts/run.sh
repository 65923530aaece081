#!/usr/bin/env bash
# Runs the program. Without a display it runs under Xvfb and a private session bus, saves a
# screenshot after a few seconds and says where.
set -euo pipefail
bin="$1"
if [ -n "${DISPLAY:-}" ]; then
  exec "$bin"
fi
shot="${SHOT:-$PWD/shots/norvel.png}"
mkdir -p "$(dirname "$shot")"
export NO_AT_BRIDGE=1
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
  "$1" & pid=$!
  sleep "${SHOT_DELAY:-5}"
  import -window root "$2" || true
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' _ "$bin" "$shot"
echo "screenshot saved to $shot"
