#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Tests installing Vocalith like any Debian application, bounded in time:
#   1. cpack builds vocalith_*.deb from the build tree's install rules;
#   2. lintian finds no errors in it; desktop-file-validate and
#      appstreamcli validate its desktop entry and metainfo;
#   3. apt-get installs it; vocalith-render --help and vocalith --help run
#      from the PATH, lv2ls finds the plug-in in the system folder, the man
#      pages open;
#   4. apt-get removes it again and nothing of it stays behind.
# Needs root (apt-get). Usage: tools/test-package.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
uri="https://vocalith.example/plugins/vocalith"
work="$(mktemp -d)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Other jobs may hold the package database for a while.
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }

installed=0
cleanup() {
  [ "$installed" -eq 1 ] && apt_get purge vocalith >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
step() {
  local name="$1"
  shift
  echo "== package: $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

package=""
build_package() {
  cmake --build "$build" >/dev/null || return 1
  (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; return 1; }
  package="$(ls "$work"/vocalith_*.deb 2>/dev/null | head -1)"
  [ -n "$package" ] || return 1
  dpkg-deb --info "$package" | grep -E "Package|Version|Depends|Recommends" | sed 's/^/  /'
  # shlibdeps found the libraries we link (libc, FFTW, PipeWire, ALSA, ...).
  dpkg-deb --field "$package" Depends | grep -q "libpipewire-0.3-0" &&
    dpkg-deb --field "$package" Depends | grep -q "libfftw3"
}

lintian_finds_no_errors() {
  local out
  out="$(timeout 600 lintian --tag-display-limit 0 "$package" 2>&1)"
  sed 's/^/  /' <<<"$out"
  ! grep -q "^E:" <<<"$out"
}

metadata_validates() {
  local root="$work/contents"
  dpkg-deb -x "$package" "$root" &&
    desktop-file-validate "$root/usr/share/applications/example.vocalith.Vocalith.desktop" &&
    appstreamcli validate --no-net "$root/usr/share/metainfo/example.vocalith.Vocalith.metainfo.xml" &&
    test -f "$root/usr/share/icons/hicolor/scalable/apps/example.vocalith.Vocalith.svg" &&
    test -f "$root/usr/share/icons/hicolor/48x48/apps/example.vocalith.Vocalith.png"
}

install_package() {
  apt_get install "$package" >"$work/install.log" 2>&1 || { cat "$work/install.log"; return 1; }
  installed=1
}

installed_programs_run() {
  (cd /tmp && vocalith-render --help | head -3) &&
    (cd /tmp && DISPLAY= vocalith --help | grep -q -- "--virtual-microphone") &&
    [ "$(command -v vocalith-render)" = /usr/bin/vocalith-render ]
}

lv2ls_finds_the_plugin() {
  # Only the system folders: a user's ~/.lv2 must not stand in for them.
  env -u LV2_PATH HOME="$work/home" lv2ls | grep -qx "$uri" &&
    test -f /usr/lib/lv2/Vocalith.lv2/manifest.ttl && test -d /usr/lib/vst3/Vocalith.vst3 &&
    installed_ttl_has_the_units
}

# The package carries the build's dsp.ttl, with the units and labels added after JUCE wrote it.
installed_ttl_has_the_units() {
  local built
  built="$(ls "$build"/plugin/VocalithPlugin_artefacts/*/LV2/Vocalith.lv2/dsp.ttl | head -1)"
  cmp -s "$built" /usr/lib/lv2/Vocalith.lv2/dsp.ttl && grep -q "units:unit units:db" /usr/lib/lv2/Vocalith.lv2/dsp.ttl
}

man_pages_open() {
  MANPAGER=cat MANWIDTH=80 man vocalith-render 2>/dev/null | grep -q "vocalith-render" &&
    MANPAGER=cat MANWIDTH=80 man vocalith 2>/dev/null | grep -q -- "--virtual-microphone"
}

removes_cleanly() {
  apt_get purge vocalith >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; return 1; }
  installed=0
  ! dpkg-query -W vocalith >/dev/null 2>&1 &&
    [ ! -e /usr/bin/vocalith ] && [ ! -e /usr/bin/vocalith-render ] &&
    [ ! -e /usr/lib/lv2/Vocalith.lv2 ] && [ ! -e /usr/lib/vst3/Vocalith.vst3 ] &&
    [ ! -e /usr/share/doc/vocalith ]
}

step "cpack builds the package with its library dependencies" build_package
if [ -z "$package" ]; then
  echo "package: no package, nothing else to check"
  exit 1
fi
step "lintian finds no errors" lintian_finds_no_errors
step "desktop entry and metainfo validate" metadata_validates
step "apt-get installs it" install_package
if [ "$installed" -eq 1 ]; then
  step "the installed programs run" installed_programs_run
  step "lv2ls finds the plug-in in the system folder" lv2ls_finds_the_plugin
  step "the man pages open" man_pages_open
  step "apt-get removes it cleanly" removes_cleanly
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
