#!/usr/bin/env bash
# Keeps the layers of src/ apart by their #include lines:
#   - GTK, GDK, WebKit, JavaScriptCore, GLib, GIO and libsoup headers only in src/gtk/ (the
#     toolkit backend), and GLib's own header in the one vault unit that uses its URI parser;
#   - each layer includes only itself and the layers below it:
#     platform < context < host/api < vault < watcher < shell; src/host/*.{hpp,cpp} (the host's
#     toolkit-free core) host/api, context, platform and itself; src/gtk/ those and itself.
# Prints every include that breaks a rule and exits 1 when there is one.
#   scripts/check_includes.sh [SRC_DIR]
set -uo pipefail
src="${1:-$(cd "$(dirname "$0")/../src" && pwd)}"
cd "$src" || exit 2

# The GLib URI parser's unit (file addresses of imported files).
glib_allowed="vault/file_import.cpp"
toolkit='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk|gdk|gdk-pixbuf|webkit|webkit2|jsc|glib|glib-object|gio|gobject|libsoup)[/.-]'

# The project folders a file in a layer may include from.
allowed_for() {
  case "$1" in
    platform/*) echo "platform" ;;
    context/*) echo "platform context" ;;
    host/api/*) echo "platform context host/api" ;;
    vault/*) echo "platform context host/api vault" ;;
    watcher/*) echo "platform context host/api vault watcher" ;;
    shell/*) echo "platform context host/api vault watcher shell" ;;
    host/*) echo "platform context host/api host" ;;
    gtk/*) echo "platform context host/api host gtk" ;;
    *) echo "*" ;;  # main.cpp puts the program together
  esac
}

status=0
while IFS= read -r -d '' file; do
  file="${file#./}"
  allowed="$(allowed_for "$file")"
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    line="${hit%%:*}"
    text="${hit#*:}"
    if [[ "$text" =~ $toolkit ]]; then
      case "$file" in
        gtk/*) continue ;;
        "$glib_allowed") [[ "$text" =~ \<glib\.h\> ]] && continue ;;
      esac
      echo "$file:$line: toolkit header outside src/gtk/: ${text#"${text%%[![:space:]]*}"}"
      status=1
      continue
    fi
    [[ "$text" =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    target="${BASH_REMATCH[1]}"
    [ "$allowed" = "*" ] && continue
    [[ "$target" == */* ]] || continue  # a header beside the file, as the compiler finds it
    folder="${target%/*}"
    [[ "$target" == host/api/* ]] && folder="host/api"
    [[ "$folder" == host/* && "$folder" != host/api ]] && folder="host"
    ok=0
    for a in $allowed; do [ "$folder" = "$a" ] && ok=1; done
    if [ "$ok" = 0 ]; then
      echo "$file:$line: includes \"$target\", above what ${file%/*}/ may include"
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find . -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) -print0)

[ "$status" = 0 ] && echo "includes keep to their layers"
exit "$status"
