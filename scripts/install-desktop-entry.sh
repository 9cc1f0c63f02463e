#!/usr/bin/env bash
# Registers the application for the user (never needing root): a .desktop file
# that handles quorin: links.
set -euo pipefail
exe=$1
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cat > "$apps/quorin-talvex.desktop" <<DESK
[Desktop Entry]
Type=Application
Name=Quorin Talvex
Exec="$exe" %u
Terminal=false
Categories=Network;Utility;
MimeType=x-scheme-handler/quorin;
DESK
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database "$apps" >/dev/null 2>&1 || true; fi
if command -v xdg-mime >/dev/null 2>&1; then xdg-mime default quorin-talvex.desktop x-scheme-handler/quorin >/dev/null 2>&1 || true; fi
