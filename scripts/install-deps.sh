#!/usr/bin/env bash
# Installs what the build, the program and the tests need on a Debian 12 machine: Debian packages
# (through sudo when not root) and the pinned npm packages. Installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang-format
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxtst-dev libxrandr-dev libxext-dev
  libjpeg62-turbo-dev libbrotli-dev nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev
  libsodium-dev libgtest-dev libgmock-dev minisign
  nodejs npm
  xvfb xauth dbus dbus-x11 openbox xcompmgr x11-utils x11-xserver-utils xdotool poppler-utils
  webkit2gtk-driver chromium imagemagick fonts-noto-core fonts-noto-color-emoji
  espeak-ng sox pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm is not needed when Node.js came with its own (the machine's Node.js 20 carries npm).
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/#npm/}")
  command -v node >/dev/null 2>&1 && missing=("${missing[@]/#nodejs/}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ "${#filtered[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${filtered[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${filtered[@]}"
fi

npm_ci() { # folder
  local dir=$1
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "Installing npm packages in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
npm_ci web
npm_ci tests
