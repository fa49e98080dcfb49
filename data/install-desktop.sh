#!/usr/bin/env bash
# Installs the desktop entry (with its "새 창" action) and the icon for the
# current user, pointing at the program built in this tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/vostrel"
share=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$share/applications" "$share/icons/hicolor/scalable/apps"
# The entry is named after the application id so that desktops match it
# with the program's windows.
sed -e "s|^Exec=vostrel|Exec=\"$bin\"|" data/vostrel.desktop \
  >"$share/applications/app.vostrel.Vostrel.desktop"
install -m 0644 data/vostrel.svg "$share/icons/hicolor/scalable/apps/vostrel.svg"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$share/applications" || true
