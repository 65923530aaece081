#!/usr/bin/env bash
# Runs the README's two commands, as written there, on a plain Debian bookworm (the tarball of
# bookworm_tarball.sh) that holds nothing but a clone of this repository's HEAD: the first must
# leave a screenshot of the program, the second must pass. Prints how long each took. Needs root
# (chroot); takes a while (every package, npm's packages and a whole build), so CI leaves it out.
#   check_readme.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "check_readme: chroot needs root" >&2; exit 1; }

# The two commands: the README's indented lines that start with the set-up.
mapfile -t commands < <(sed -n 's/^    \(bash scripts\/setup\.sh && make [a-z]*\)$/\1/p' "$repo/README.md")
[ "${#commands[@]}" -eq 2 ] || { echo "check_readme: expected two commands in README.md, found ${#commands[@]}" >&2; exit 1; }

tarball="$(bash "$here/bookworm_tarball.sh")"
work="$(mktemp -d "${TMPDIR:-/tmp}/norvel-readme.XXXXXX")"
root="$work/root"
mounts=(proc sys dev dev/pts)
source "$(dirname "$0")/root_processes.sh"
cleanup() {
  end_root_processes "$root"
  sleep 0.5
  local i m
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    m="$root/${mounts[i]}"
    mountpoint -q "$m" && { umount "$m" || umount -l "$m"; }
  done
  for m in "${mounts[@]}"; do
    mountpoint -q "$root/$m" && { echo "check_readme: $root/$m stays mounted; $work is left" >&2; return; }
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$root"
tar -xf "$tarball" -C "$root"
for m in "${mounts[@]}"; do mount --bind "/$m" "$root/$m"; done
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's own certificate authorities, for a network that passes https through its own.
cp /etc/ssl/certs/ca-certificates.crt "$root/root/machine-ca.crt"
git clone --quiet "$repo" "$root/root/norvel"

# A command as a new user of that machine gives it, with nothing of this machine's environment.
in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    NODE_EXTRA_CA_CERTS=/root/machine-ca.crt sh -c "$1"
}

failures=0
for c in "${commands[@]}"; do
  start=$(date +%s)
  status=0
  in_root "cd /root/norvel && $c" >"$work/out.log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  if [ "$status" -ne 0 ]; then
    echo "FAIL $c: ended with $status after ${seconds} s"
    tail -40 "$work/out.log" | sed 's/^/     /'
    failures=$((failures + 1))
    continue
  fi
  echo "ok   $c: $((seconds / 60)) min $((seconds % 60)) s"
  case "$c" in
    *"make run")
      shot="$root/root/norvel/shots/norvel.png"
      colours="$(in_root "identify -format '%k' /root/norvel/shots/norvel.png" 2>/dev/null || echo 0)"
      if [ -s "$shot" ] && [ "$colours" -gt 16 ]; then
        echo "ok   the screenshot shows the program ($colours colours)"
      else
        echo "FAIL the screenshot is missing or blank"
        failures=$((failures + 1))
      fi
      ;;
    *"make test")
      grep -E '^[0-9]+% tests passed' "$work/out.log" | sed 's/^/     /'
      ;;
  esac
  # How many compiles this command made (cache misses) and how many the cache answered.
  in_root "ccache --print-stats" 2>/dev/null |
    awk '$1 == "cache_miss" {m = $2} $1 ~ /_cache_hit$/ {h += $2} END {printf "     ccache: %d compiled, %d from the cache\n", m, h}' || true
  in_root "ccache -z" >/dev/null 2>&1 || true
done
[ "$failures" -eq 0 ] || { echo "check_readme: $failures failed"; exit 1; }
echo "check_readme: all passed"
