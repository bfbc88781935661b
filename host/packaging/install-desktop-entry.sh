#!/usr/bin/env bash
# Registers the desktop host with the user's desktop: a desktop entry that opens wendro: links
# with the given binary, made the default handler of the scheme, and the icon.
# Usage: install-desktop-entry.sh /absolute/path/to/wendro
set -euo pipefail

bin=${1:?usage: install-desktop-entry.sh /absolute/path/to/wendro}
case "$bin" in /*) ;; *) bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")" ;; esac
[ -x "$bin" ] || { echo "install-desktop-entry: $bin is not an executable" >&2; exit 1; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
entry="$apps/com.wendro.desktop.desktop"
mkdir -p "$apps"

# Desktop entries quote Exec arguments with double quotes and escape \ " ` $ inside them.
quoted=$(printf '%s' "$bin" | sed -e 's/[\\"`$]/\\\\&/g')
tmp="$entry.tmp.$$"
sed -e "s|@WENDRO_BIN@|\"$(printf '%s' "$quoted" | sed -e 's/[|&\\]/\\&/g')\"|" \
  "$here/com.wendro.desktop.desktop.in" >"$tmp"
mv -f "$tmp" "$entry"

icon="$here/../../client/public/icon-512.png"
if [ -f "$icon" ]; then
  mkdir -p "$data/icons/hicolor/512x512/apps"
  cp -f "$icon" "$data/icons/hicolor/512x512/apps/com.wendro.desktop.png"
fi

if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$apps" || true
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default com.wendro.desktop.desktop x-scheme-handler/wendro
else
  gio mime x-scheme-handler/wendro com.wendro.desktop.desktop >/dev/null
fi
echo "install-desktop-entry: wendro: links now open $bin"
