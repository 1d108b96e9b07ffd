#!/usr/bin/env bash
# Installs what building, testing and benchmarking SOAKWELL needs on Debian 12. Safe to run again: it
# installs only what is missing, and needs root only then.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential g++ cmake pkg-config          # the shell's toolchain
  libgtk-4-dev libwebkitgtk-6.0-dev             # window and web view
  libbrotli-dev libgtest-dev                    # resource table, C++ tests
  xvfb xauth xdotool x11-utils wmctrl openbox   # real-window tests and benchmarks (X11)
  x11-xserver-utils                             # xrdb: the desktop's text size in the scale journeys
  weston                                        # real-window tests under Wayland (headless backend)
  imagemagick                                   # window screenshots
  at-spi2-core dbus-daemon python3-gi libglib2.0-bin  # the page's accessibility tree (tests/shell/accessibility.test.mjs)
  chromium                                      # browser tests
  webkit2gtk-driver                             # WebKitWebDriver: the tests that drive the shell's own engine
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good  # the web view's audio decoding (mp3)
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio  # the sound journeys: a private sound server, recorded
  lame ffmpeg                                   # the ambience recording
  librsvg2-bin libglib2.0-dev-bin               # the icons: drawn from their SVG, compiled in
  dpkg-dev desktop-file-utils appstream lintian # the Debian package and its checks
  clang libclang-rt-14-dev                      # the fuzzers (libFuzzer, sanitizers)
  ninja-build                                   # the fuzzers' build under CMake's Ninja generator too
  node-acorn node-cjs-module-lexer node-undici  # modules Debian's Node 18 loads, which scripts/test.sh unpacks
)
command -v node >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  echo "install-deps: installing ${missing[*]}"
  as_root=()
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "install-deps: run as root to install ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# The front-end toolchain is pinned to versions that run on Debian 12's own Node 18 and on newer ones.
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'; then
  echo "install-deps: Node $(node --version) is older than 18, which the front end's build needs" >&2
  exit 1
fi

# npm records the installed tree in node_modules/.package-lock.json; an older one means a stale install.
cd "$repo"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci
fi
