#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Builds and installs the LV2 and VST3 plug-ins.
#   tools/install-plugins.sh                 for this user: ~/.lv2 and ~/.vst3
#   tools/install-plugins.sh --prefix DIR    system-wide: DIR/lib/lv2 and DIR/lib/vst3
# Option --build-dir DIR picks the build tree (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix="${2:?--prefix needs a folder}"; shift 2 ;;
    --build-dir) build="${2:?--build-dir needs a folder}"; shift 2 ;;
    -h|--help) sed -n '5,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-plugins.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

[ -f "$build/CMakeCache.txt" ] || tools/configure.sh "$build"
cmake --build "$build" --target VocalithPlugin_All >/dev/null

if [ -n "$prefix" ]; then
  cmake --install "$build" --component plugins --prefix "$prefix"
  exit 0
fi

# Per user: the same install rules into a staging folder, then the bundles
# replace any earlier ones where hosts look.
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --component plugins --prefix "$staging" >/dev/null
mkdir -p "$HOME/.lv2" "$HOME/.vst3"
rm -rf "$HOME/.lv2/Vocalith.lv2" "$HOME/.vst3/Vocalith.vst3"
cp -R "$staging/lib/lv2/Vocalith.lv2" "$HOME/.lv2/"
cp -R "$staging/lib/vst3/Vocalith.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.lv2/Vocalith.lv2 and $HOME/.vst3/Vocalith.vst3"
