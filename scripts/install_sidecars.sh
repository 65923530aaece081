#!/usr/bin/env bash
# Installs the sidecar programs' Node packages into DEST from the committed lock file
# (sidecars/package-lock.json), with the shared support module of the launchers beside them.
# Runs `npm ci` only when the lock file differs from the one DEST was installed from, so a
# rebuild costs nothing and a fresh build takes the packages from npm's cache when it has them.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DEST" >&2
  exit 2
fi
src="$(cd "$(dirname "$0")/../sidecars" && pwd)"
dest="$1"
mkdir -p "$dest"

major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
if [ "$major" -lt 18 ]; then
  echo "install_sidecars: the sidecars need Node.js 18 or later (node:wasi) and npm; found ${major} (scripts/setup.sh installs Debian's nodejs)" >&2
  exit 1
fi

cp "$src/runtime.cjs" "$dest/runtime.cjs"
if [ -d "$dest/node_modules" ] && cmp -s "$src/package-lock.json" "$dest/.installed-lock.json"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
rm -f "$dest/.installed-lock.json"
(cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error)
cp "$src/package-lock.json" "$dest/.installed-lock.json"
