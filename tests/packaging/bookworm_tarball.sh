#!/usr/bin/env bash
# Prints the path of a tarball of a plain Debian bookworm (mmdebstrap --variant=apt, from
# Debian's archive), making it first when needed. It is kept for a week in the user's cache
# (outside the clone), as the compiler cache is, so that later runs on the machine reuse it.
# Needs root and mmdebstrap (scripts/setup.sh package).
set -euo pipefail
cache="${XDG_CACHE_HOME:-$HOME/.cache}/norvel"
tarball="$cache/bookworm-apt.tar"
scratch="$cache/bookworm-apt.part.tar"
mkdir -p "$cache"
# Only a readable tarball younger than a week counts; anything else there (a folder an
# interrupted or older run left, a truncated file) is made again.
if [ -z "$(find "$tarball" -maxdepth 0 -type f -mtime -7 2>/dev/null)" ] || ! tar -tf "$tarball" >/dev/null 2>&1; then
  rm -rf "$tarball" "$tarball.part" "$scratch"
  # mmdebstrap chooses its output by the name as well as by --format: the scratch name ends in
  # ".tar" too, or it would make a folder.
  mmdebstrap --quiet --variant=apt --format=tar bookworm "$scratch" >&2
  mv -T "$scratch" "$tarball"
fi
echo "$tarball"
