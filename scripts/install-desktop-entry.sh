#!/usr/bin/env bash
# Registers a build of the application for the user (never needing root), from
# the same desktop entry and icon the package installs: the entry with Exec
# pointing at this build, and the scalable icon. Run on every `make run`, it
# rewrites nothing that is already in place and leaves the user's choice of
# quorin: handler alone; only a handler of the old entry name is moved over.
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
id=com.quorin.talvex
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$data/icons/hicolor/scalable/apps"
mkdir -p "$apps" "$icons"

changed=0
entry=$(mktemp)
trap 'rm -f "$entry"' EXIT
# Exec and TryExec name this build; the quoted path survives spaces.
sed -e "s|^Exec=quorin-talvex |Exec=\"$exe\" |" -e "s|^TryExec=.*|TryExec=$exe|" \
  "$here/packaging/$id.desktop" > "$entry"
if ! cmp -s "$entry" "$apps/$id.desktop"; then
  install -m 0644 "$entry" "$apps/$id.desktop"
  changed=1
fi
if ! cmp -s "$here/packaging/icons/$id.svg" "$icons/$id.svg"; then
  install -m 0644 "$here/packaging/icons/$id.svg" "$icons/$id.svg"
  command -v gtk-update-icon-cache >/dev/null 2>&1 && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
fi

# The handler as the user has it, asked before the old entry goes.
current=""
has_mime=0
if command -v xdg-mime >/dev/null 2>&1; then
  has_mime=1
  current=$(xdg-mime query default x-scheme-handler/quorin 2>/dev/null || true)
fi

# Earlier builds wrote their entry under another name.
old="$apps/quorin-talvex.desktop"
if [ -f "$old" ]; then
  rm -f "$old"
  changed=1
fi
if [ "$changed" = 1 ] && command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi


if [ "$has_mime" = 1 ] && { [ -z "$current" ] || [ "$current" = quorin-talvex.desktop ]; }; then
  xdg-mime default "$id.desktop" x-scheme-handler/quorin >/dev/null 2>&1 || true
fi
