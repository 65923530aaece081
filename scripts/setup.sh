#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libayatana-appindicator3-dev libayatana-appindicator3-1 libkeybinder-3.0-dev libx11-dev libxi-dev
  nlohmann-json3-dev libfmt-dev libbrotli-dev brotli libssl-dev libicu-dev gperf libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  webkit2gtk-driver xvfb xauth xdotool x11-utils imagemagick dbus
  ripgrep inotify-tools unzip fonts-dejavu python3 python3-dbus python3-gi findutils util-linux
  minisign openssl glib-networking
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
