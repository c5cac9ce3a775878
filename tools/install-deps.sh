#!/usr/bin/env bash
# Installs the Debian 12 packages Vocalith needs to build and test (as root or with sudo).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache
  juce-modules-source libjack-jackd2-dev libfftw3-dev libboost-dev libgtest-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  xvfb imagemagick xdotool jackd2 jack-tools
  fonts-dejavu-core lilv-utils jalv ardour serdi
  pipewire pipewire-bin pipewire-jack wireplumber pipewire-pulse pulseaudio-utils dbus libpipewire-0.3-dev
  sox lame libflac-dev libvorbis-dev espeak-ng
  help2man lintian desktop-file-utils appstream dpkg-dev file man-db mmdebstrap
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
