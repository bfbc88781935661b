#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again:
# apt only runs for missing packages, npm ci only when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  clang-format clang-tidy
  libgtest-dev libgmock-dev
  # host
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libsecret-1-dev
  libnotify-dev libbrotli-dev libpng-dev nlohmann-json3-dev brotli
  # service
  libboost-dev libboost-system-dev libboost-program-options-dev libssl-dev
  libsqlite3-dev sqlite3 libsodium-dev libpq-dev openssl libicu-dev
  # desktop and browser tests
  xvfb xauth dbus gnome-keyring libglib2.0-bin xdotool x11-utils imagemagick chromium python3-gi
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Vite 8 needs Node 20.19 or newer.
node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' \
  || { echo "setup: Node.js 20.19 or newer is needed (found $(node --version))" >&2; exit 1; }

stamp=node_modules/.wendro-lock-stamp
sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund >/dev/null
  echo "$sum" > "$stamp"
fi
