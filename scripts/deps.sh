#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with, then the
# interface's npm packages. Idempotent: a second run installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache mold pkg-config git clang-format clang-tidy python3
  # fuzz targets: libFuzzer and the sanitizers' runtimes
  clang libclang-rt-14-dev
  # native libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev
  libsqlite3-dev libpq-dev libmariadb-dev libssh-dev
  libarchive-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libisal-dev
  libsecret-1-dev libpulse-dev libx11-dev libxfixes-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # real peers for tests
  postgresql mariadb-server redis-server openssh-server openssh-client
  pulseaudio pulseaudio-utils
  # interface, shell tests and tools compared against
  nodejs chromium xvfb xauth xdotool dbus dbus-x11 x11-utils imagemagick gnome-keyring
  7zip libarchive-tools zip unzip curl procps iproute2 psmisc xclip syncthing
  # the home greeting's emoji
  fonts-noto-color-emoji
  # packaging: icons rendered from their SVG, the package's files checked
  librsvg2-bin desktop-file-utils appstream dpkg-dev man-db lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm ships inside some nodejs builds; the Debian package only where it does not.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # Services must not be started by the package scripts: tests start their own.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm projects of the repository: the interface, the fake service, the end-to-end tests.
for dir in ui tests/fake-service tests/e2e; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.deps-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
