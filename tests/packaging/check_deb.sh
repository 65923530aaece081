#!/usr/bin/env bash
# Checks the Debian package that `cpack -G DEB` made in BUILD as a user meets it: its fields,
# its files, lintian, the desktop entry, and then an install into a plain Debian bookworm (made
# with mmdebstrap from Debian's archive), where the libraries resolve, the pandoc sidecar makes
# Word and PDF files and the program starts.
#   check_deb.sh BUILD        NORVEL_PACKAGE_INSTALL=0 leaves out the install
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD}" && pwd)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/norvel4-desktop_${version}_amd64.deb"
[ -f "$deb" ] || { echo "check_deb: no $deb (run cpack -G DEB in $build)" >&2; exit 1; }

failures=0
check() {  # check WHAT COMMAND...
  local what="$1"
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

work="$(mktemp -d "${TMPDIR:-/tmp}/norvel-deb.XXXXXX")"
root="$work/root"
source "$(dirname "$0")/root_processes.sh"
cleanup() {
  if mountpoint -q "$root/proc" 2>/dev/null; then
    end_root_processes "$root"
    sleep 0.5
    umount "$root/proc" || umount -l "$root/proc" || { echo "check_deb: $root/proc stays mounted; $work is left" >&2; return; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
echo "Depends: $depends"
echo "Recommends: $recommends"
has() { [[ ", $1, " == *", $2"[,\ ]* ]]; }   # has LIST NAME: NAME is one of LIST's packages

check "version $version from the build" test "$(dpkg-deb -f "$deb" Version)" = "$version"
check "the maintainer has an address" grep -q '<[^@>]*@[^>]*>' <<<"$(dpkg-deb -f "$deb" Maintainer)"
check "Depends: nodejs (>= 18)" grep -qF "nodejs (>= 18)" <<<"$depends"
for r in libayatana-appindicator3-1 xdg-utils; do
  check "Recommends: $r" has "$recommends" "$r"
done

dpkg-deb -x "$deb" "$work/tree"
files="$(cd "$work/tree" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
program="$work/tree/usr/lib/norvel/norvel"
typst_module="$(find "$work/tree" -name '*.node' | head -1)"

# Every library the program and the typst module link comes with a package among Depends.
libraries_in_depends() {
  local elf soname path pkg ok=0
  for elf in "$program" "$typst_module"; do
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path="$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ {print $NF; exit}')"
      # dpkg knows each file by the path its package ships, with or without /usr (merged /usr).
      pkg="$(for p in "$path" "$(readlink -f "$path")"; do dpkg -S "$p" "${p#/usr}" 2>/dev/null; done | head -1 | cut -d: -f1)"
      if [ -z "$pkg" ] || ! has "$depends" "$pkg"; then
        echo "     $(basename "$elf") links $soname (${pkg:-no package}), not among the dependencies"
        ok=1
      fi
    done
  done
  return $ok
}
check "the linked libraries are among the dependencies" libraries_in_depends

no_dev_files() {
  local dev
  dev="$(grep '/node_modules/' <<<"$files" | grep -E '\.d\.[mc]?ts$|\.map$|\.tsbuildinfo$|\.md$|/README[^/]*$|/CHANGELOG[^/]*$|/\.eslintrc[^/]*$|/\.prettierrc|/tsconfig[^/]*\.json$|/(typings|tests?)/' || true)"
  [ -z "$dev" ] || { echo "$dev" | sed 's/^/     /'; return 1; }
}
check "no development files of node_modules" no_dev_files
check "the node modules are there" grep -q 'typst-ts-node-compiler.linux-x64-gnu.node$' <<<"$files"
check "pandoc.wasm is there" grep -q '/pandoc-wasm/src/pandoc.wasm$' <<<"$files"
stripped() { ! readelf -S "$program" | grep -qE '\.(symtab|debug_info)\b'; }
check "the program is stripped" stripped
check "the copyright file" test -s "$work/tree/usr/share/doc/norvel4-desktop/copyright"
check "bin/norvel links to the program" test "$(readlink "$work/tree/usr/bin/norvel")" = ../lib/norvel/norvel
desktop="$work/tree/usr/share/applications/norvel.desktop"
check "desktop-file-validate" desktop-file-validate "$desktop"
check "the desktop entry promises no file type" bash -c "! grep -q '^MimeType=' '$desktop'"
lintian_ok() {
  local out
  out="$(lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges')" || { echo "$out" | sed 's/^/     /'; return 1; }
  [ -z "$out" ] || echo "$out" | sed 's/^/     /'
}
check "lintian reports no error" lintian_ok

if [ "${NORVEL_PACKAGE_INSTALL:-1}" = 0 ]; then
  echo "skip the install into a plain bookworm (NORVEL_PACKAGE_INSTALL=0)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "skip the install into a plain bookworm: chroot needs root"
else
  # A minimal bookworm from Debian's archive, kept a week in the user's cache.
  tarball="$(bash "$(dirname "$0")/bookworm_tarball.sh")"
  mkdir "$root"
  tar -xf "$tarball" -C "$root"
  mount --bind /proc "$root/proc"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp "$deb" "$root/tmp/"
  in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 sh -c "$1"; }
  # Only Depends first, so that the checks below see what the dependencies alone bring.
  check "apt installs the package from Debian's archive" in_root "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb") >/tmp/apt.log 2>&1 || { tail -20 /tmp/apt.log; exit 1; }"
  check "ldd finds every library of the program" in_root '! ldd /usr/lib/norvel/norvel | grep "not found"'
  check "ldd finds every library of the typst module" in_root '! ldd /usr/lib/norvel/sidecar-modules/node_modules/@myriaddreamin/*/*.node | grep "not found"'
  printf '# Packing list\n\nThree *things* to take:\n\n- a lamp\n- a map\n' > "$root/tmp/note.md"
  check "the installed pandoc makes a Word file" in_root 'cd /tmp && /usr/lib/norvel/pandoc note.md -o note.docx --reference-doc=/usr/lib/norvel/resources/reference.docx'
  check "the Word file holds the note" bash -c "unzip -p '$root/tmp/note.docx' word/document.xml | grep -q 'Packing list'"
  check "the installed pandoc makes a PDF file" in_root 'cd /tmp && /usr/lib/norvel/pandoc note.md -o note.pdf'
  check "the PDF holds the note" bash -c "pdftotext '$root/tmp/note.pdf' - | grep -q 'a lamp'"
  # Start-up needs the recommended tray library; a display and a bus come from Xvfb and dbus.
  in_root 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libayatana-appindicator3-1 xvfb xauth dbus-daemon dbus-bin >/tmp/apt2.log 2>&1' || tail -20 "$root/tmp/apt2.log"
  starts() {
    local status=0
    in_root 'cd /tmp && NO_AT_BRIDGE=1 timeout 10 dbus-run-session -- xvfb-run -a norvel >/tmp/norvel.log 2>&1' || status=$?
    # Still running when the time-out ended it: it started and kept its window up.
    [ "$status" -eq 124 ] || { echo "     norvel ended with $status:"; tail -10 "$root/tmp/norvel.log" | sed 's/^/     /'; return 1; }
  }
  check "the installed program starts" starts
  end_root_processes "$root"
fi

[ "$failures" -eq 0 ] || { echo "check_deb: $failures failed"; exit 1; }
echo "check_deb: all passed"
