#!/usr/bin/env bash
# Checks that the C++ sources are as clang-format (.clang-format at the root) writes them; prints
# the files that are not and exits 1 when there is one. With --fix, formats them in place.
#   scripts/check_format.sh [--fix]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
format="$(command -v clang-format-14 || command -v clang-format)" || { echo "check_format: no clang-format" >&2; exit 2; }
# The include checker's fixture tree is left as it is: its line numbers are its expected output.
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
  'tools/*.cpp' 'tools/*.hpp' ':!tests/fixtures/*')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
# One clang-format run over every file, which names each file that differs in its warnings.
report="$("$format" --dry-run --Werror "${files[@]}" 2>&1)" && exit 0
mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$report" | sort -u)
[ ${#bad[@]} -gt 0 ] || { echo "$report" >&2; exit 2; }
for f in "${bad[@]}"; do echo "not formatted: $f (scripts/check_format.sh --fix formats it)"; done
exit 1
