#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests use, and Node.js for the
# sidecars when the PATH has none that is new enough. Safe to run again.
#   setup.sh          the build, the program, the tests and the benchmarks
#   setup.sh fuzz     also clang-19 for the fuzz build, and the symbolizer of its version
#   setup.sh package  also what checks the Debian package (lintian, mmdebstrap)
set -euo pipefail

packages=(
  # the build (gperf and python3 generate sources; ccache caches compiles across clones)
  build-essential make cmake ninja-build pkg-config ccache gperf python3
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libx11-dev
  nlohmann-json3-dev libfmt-dev libbrotli-dev libssl-dev libicu-dev libdeflate-dev zlib1g-dev
  # the program at run time: the tray library (opened at run time), TLS for the updater,
  # git for the vault's status, xdg-open for links and files
  libayatana-appindicator3-1 glib-networking git xdg-utils
  # the tests: unit tests, the end-to-end harness (WebDriver, Xvfb, a session bus, a window
  # manager, the notification and tray stand-ins) and the tools they compare against
  libgtest-dev libgmock-dev clang-format
  webkit2gtk-driver xvfb xauth dbus openbox xdotool x11-utils imagemagick python3-gi python3-dbus
  poppler-utils unzip minisign openssl desktop-file-utils fonts-dejavu util-linux
  # git-lfs: the git status tests meet a user who has LFS set up in the own git configuration
  git-lfs
  # the benchmarks' peers
  ripgrep zip findutils
)

case "${1:-}" in
  # llvm-19 holds llvm-symbolizer-19, which turns a finding's trace into file and line
  fuzz) packages+=(clang-19 libclang-rt-19-dev llvm-19) ;;
  package) packages+=(lintian mmdebstrap) ;;
esac

# The sidecars run on Node.js 18 or later and npm installs their packages. A node that is new
# enough stays (with the npm it came with); otherwise Debian's own.
node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
if [ "$node_major" -lt 18 ]; then
  packages+=(nodejs npm)
elif ! command -v npm >/dev/null; then
  packages+=(npm)
fi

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
