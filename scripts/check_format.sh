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
status=0
for f in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (scripts/check_format.sh --fix formats it)"
    status=1
  fi
done
exit $status
