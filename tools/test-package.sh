#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Tests installing Vocalith like any Debian application, bounded in time:
#   1. cpack builds the packages vocalith (the app), vocalith-plugins,
#      vocalith-render and their -dbgsym packages from the build tree;
#   2. lintian --pedantic (info and experimental tags too) finds nothing;
#      desktop-file-validate and appstreamcli validate --pedantic find nothing;
#   3. vocalith-render needs no X11 library, by its ELF header and by the
#      dependencies of its package;
#   4. apt-get installs the packages, and each is used: the app starts under
#      Xvfb, vocalith-render converts a recording, lv2info and Ardour's VST3
#      scanner find the plug-ins in the system folders, the debug symbols
#      belong to the installed binaries, the man pages open;
#   5. apt-get removes each package, and nothing of it stays behind; the
#      files of the single package of 0.0.3 pass to the split packages;
#   6. vocalith-render installs and converts in a minimal Debian chroot,
#      where nothing brings in X11.
# Needs root (apt-get, chroot). Usage: tools/test-package.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
repo="$(pwd)"
build="$(cd "${1:-build}" && pwd)"
uri="https://vocalith.example/plugins/vocalith"
app_id="org.example.vocalith"
voice="$repo/tests/data/en_male_ptdb_M01_sa1.wav"
work="$(mktemp -d)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Other jobs may hold the package database for a while.
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }

packages=(vocalith vocalith-plugins vocalith-render)
debug_packages=(vocalith-dbgsym vocalith-plugins-dbgsym vocalith-render-dbgsym)
# X11, its extensions, OpenGL, Wayland and the toolkits that bring them.
x11_libraries='^(libx11|libxext|libxcb|libxrender|libxrandr|libxinerama|libxcursor|libgl|libegl|libwayland|libgtk|libqt)'

installed=0
cleanup() {
  [ "$installed" -eq 1 ] && apt_get purge "${debug_packages[@]}" "${packages[@]}" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
step() {
  local name="$1" start=$SECONDS
  shift
  echo "== package: $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
  echo "   ($((SECONDS - start)) s)"
}

deb() { echo "$work/$1_"*.deb; }
ddeb() { echo "$work/$1_"*.ddeb; }
field() { dpkg-deb --field "$1" "$2"; }

build_packages() {
  cmake --build "$build" >/dev/null || return 1
  (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; return 1; }
  local package version
  version="$(dpkg-parsechangelog -l packaging/changelog.Debian -S Version)"
  for package in "${packages[@]}" "${debug_packages[@]}"; do
    local file
    file="$(ls "$work/${package}_"*.deb "$work/${package}_"*.ddeb 2>/dev/null | head -1)"
    [ -n "$file" ] || { echo "   no package $package"; return 1; }
    printf '   %-24s %8s KiB download %8s KiB installed\n' "$(basename "$file")" \
      "$(($(stat -c %s "$file") / 1024))" "$(field "$file" Installed-Size)"
    [ "$(field "$file" Version)" = "$version" ] || { echo "   $package is not version $version"; return 1; }
  done
  for package in "${packages[@]}"; do
    echo "   $package Depends: $(field "$(deb "$package")" Depends)"
  done
  # shlibdeps found the libraries we link; the quotes survived into the description.
  field "$(deb vocalith)" Depends | grep -q "libpipewire-0.3-0" &&
    field "$(deb vocalith-render)" Depends | grep -q "libfftw3" &&
    field "$(deb vocalith)" Description | grep -qx ' "Vocalith Microphone".'
}

# Every tag, informational and experimental ones included, fails the step;
# the overrides shipped in the packages say why a tag does not apply.
lintian_finds_nothing() {
  local out
  out="$(timeout 600 lintian --info --display-experimental --pedantic --tag-display-limit 0 \
    "$work"/*.deb "$work"/*.ddeb 2>&1 | grep -v "running with root privileges")"
  [ -z "$out" ] && return 0
  sed 's/^/   /' <<<"$out"
  return 1
}

metadata_validates() {
  local root="$work/contents" out
  dpkg-deb -x "$(deb vocalith)" "$root" || return 1
  out="$(desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1)" || { echo "$out"; return 1; }
  [ -z "$out" ] || { echo "$out"; return 1; }
  # --pedantic lists info and pedantic notes too and still succeeds: none may be left.
  out="$(appstreamcli validate --pedantic --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" 2>&1)" ||
    { echo "$out"; return 1; }
  echo "   $(tail -1 <<<"$out")"
  grep -qx "✔ Validation was successful." <<<"$out" || { echo "$out"; return 1; }
  grep -qx "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" &&
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
      "$root/usr/share/metainfo/$app_id.metainfo.xml" &&
    test -f "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" &&
    test -f "$root/usr/share/icons/hicolor/48x48/apps/$app_id.png"
}

# The tool's own NEEDED entries, and every package its package pulls in.
render_needs_no_x11() {
  local root="$work/render-contents" needed
  dpkg-deb -x "$(deb vocalith-render)" "$root" || return 1
  needed="$(objdump -p "$root/usr/bin/vocalith-render" | awk '$1 == "NEEDED" { print $2 }')"
  echo "   NEEDED: $(tr '\n' ' ' <<<"$needed")"
  [ -n "$needed" ] && ! grep -qiE '^lib(x11|xext|xcb|gl|egl|wayland|gtk)' <<<"$needed"
}

install_packages() {
  local files=()
  for package in "${packages[@]}"; do files+=("$(deb "$package")"); done
  for package in "${debug_packages[@]}"; do files+=("$(ddeb "$package")"); done
  apt_get install "${files[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; return 1; }
  installed=1
}

# What the command-line package pulls in on this machine, down to the bottom.
render_closure_has_no_x11() {
  local closure
  closure="$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances vocalith-render | grep -v '^ ' | tr -d '<>' | sort -u)"
  echo "   Depends closure of vocalith-render: $(tr "\n" " " <<<"$closure")"
  ! grep -E "$x11_libraries" <<<"$closure"
}

app_starts_under_xvfb() {
  (cd /tmp && vocalith --help | grep -q -- "--virtual-microphone") &&
    (cd /tmp && vocalith --version | grep -q "$(dpkg-query -W -f='${source:Upstream-Version}' vocalith)") || return 1
  # The installed app on a display of its own, with no audio device and its
  # own settings folder: its window must appear, and it must quit on SIGTERM.
  XDG_CONFIG_HOME="$work/config" timeout 60 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
    vocalith >"$0/app.log" 2>&1 &
    app=$!
    for _ in $(seq 200); do
      xdotool search --name "^Vocalith" >/dev/null 2>&1 && break
      sleep 0.1
    done
    xdotool search --name "^Vocalith" >/dev/null 2>&1 || { echo "   no window"; kill $app; exit 1; }
    kill -0 $app || exit 1
    kill -TERM $app
    wait $app' "$work" || { sed 's/^/   app: /' "$work/app.log"; return 1; }
}

# The installed tool converts exactly as the one in the build tree.
render_converts() {
  [ "$(command -v vocalith-render)" = /usr/bin/vocalith-render ] || return 1
  (cd "$work" && vocalith-render --quiet --pitch 1.5 "$voice" installed.wav) &&
    "$build/tools/vocalith-render" --quiet --pitch 1.5 "$voice" "$work/built.wav" &&
    [ "$(stat -c %s "$work/installed.wav")" -gt 100000 ] &&
    cmp "$work/installed.wav" "$work/built.wav"
}

plugins_are_found() {
  # Only the system folders: a user's ~/.lv2 must not stand in for them.
  env -u LV2_PATH HOME="$work/home" lv2ls | grep -qx "$uri" &&
    env -u LV2_PATH HOME="$work/home" lv2info "$uri" | grep -q "Bundle: *file:///usr/lib/lv2/Vocalith.lv2/" &&
    installed_ttl_has_the_units || return 1
  # Debian installs shared objects 0644; hosts dlopen them.
  local modules=(/usr/lib/lv2/Vocalith.lv2/libVocalith.so /usr/lib/vst3/Vocalith.vst3/Contents/x86_64-linux/Vocalith.so)
  [ "$(stat -c %a "${modules[@]}" | sort -u)" = 644 ] || { stat -c '   %a %n' "${modules[@]}"; return 1; }
  local scanner=/usr/lib/ardour7/ardour-vst3-scanner
  [ -x "$scanner" ] || { echo "   no Ardour VST3 scanner: only the bundle's presence checked"; return 0; }
  LD_LIBRARY_PATH=/usr/lib/ardour7 HOME="$work/home" timeout 60 "$scanner" -f -v /usr/lib/vst3/Vocalith.vst3 \
    >"$work/scan.log" 2>&1 && grep -q "Vocalith" "$work/scan.log" && ! grep -qi "error" "$work/scan.log" ||
    { sed 's/^/   scanner: /' "$work/scan.log" | head -20; return 1; }
}

# The package carries the build's dsp.ttl, with the units and labels added after JUCE wrote it.
installed_ttl_has_the_units() {
  local built
  built="$(ls "$build"/plugin/VocalithPlugin_artefacts/*/LV2/Vocalith.lv2/dsp.ttl | head -1)"
  cmp -s "$built" /usr/lib/lv2/Vocalith.lv2/dsp.ttl && grep -q "units:unit units:db" /usr/lib/lv2/Vocalith.lv2/dsp.ttl
}

# Each installed binary is stripped, and its build ID leads to its DWARF.
debug_symbols_match() {
  local binary id debug
  for binary in /usr/bin/vocalith /usr/bin/vocalith-render /usr/lib/lv2/Vocalith.lv2/libVocalith.so \
    /usr/lib/vst3/Vocalith.vst3/Contents/x86_64-linux/Vocalith.so; do
    id="$(readelf -n "$binary" | awk '/Build ID:/ { print $3 }')"
    debug="/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    readelf -S "$binary" | grep -qE '\.(symtab|debug_info|comment)\b' && { echo "   $binary is not stripped"; return 1; }
    readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' || { echo "   no debug information for $binary"; return 1; }
    echo "$debug" >>"$work/debug-files.txt"
  done
}

man_pages_open() {
  MANPAGER=cat MANWIDTH=80 man vocalith-render 2>/dev/null | grep -q "vocalith-render" &&
    MANPAGER=cat MANWIDTH=80 man vocalith 2>/dev/null | grep -q -- "--virtual-microphone"
}

# One package at a time, each with what it alone installed.
removes_cleanly() {
  local package
  apt_get purge "${debug_packages[@]}" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; return 1; }
  if [ -f "$work/debug-files.txt" ]; then
    while read -r debug; do [ ! -e "$debug" ] || { echo "   $debug left"; return 1; }; done <"$work/debug-files.txt"
  fi
  for package in vocalith-render vocalith-plugins vocalith; do
    apt_get purge "$package" >>"$work/remove.log" 2>&1 || { cat "$work/remove.log"; return 1; }
    ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      { echo "   $package still installed"; return 1; }
    [ ! -e "/usr/share/doc/$package" ] || { echo "   /usr/share/doc/$package left"; return 1; }
  done
  installed=0
  [ ! -e /usr/bin/vocalith ] && [ ! -e /usr/bin/vocalith-render ] &&
    [ ! -e /usr/lib/lv2/Vocalith.lv2 ] && [ ! -e /usr/lib/vst3/Vocalith.vst3 ] &&
    [ ! -e "/usr/share/applications/$app_id.desktop" ]
}

# Version 0.0.3 came as one package, vocalith, with every file. Its files as
# a fixture package: upgrading to the split packages must hand them over.
upgrade_from_single_package() {
  local old="$work/old-package" path
  mkdir -p "$old/DEBIAN"
  for path in usr/bin/vocalith usr/bin/vocalith-render usr/lib/lv2/Vocalith.lv2/manifest.ttl \
    usr/lib/vst3/Vocalith.vst3/Contents/x86_64-linux/Vocalith.so usr/share/doc/vocalith/copyright; do
    mkdir -p "$old/$(dirname "$path")" && echo "0.0.3" >"$old/$path"
  done
  cat >"$old/DEBIAN/control" <<CONTROL
Package: vocalith
Version: 0.0.3
Architecture: $(dpkg --print-architecture)
Maintainer: Vocalith developers <developers@vocalith.example>
Description: real-time voice changer (the single package of 0.0.3)
CONTROL
  dpkg-deb --root-owner-group --build "$old" "$work/old.deb" >/dev/null &&
    $sudo dpkg -i "$work/old.deb" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; return 1; }
  installed=1
  # The split packages first, an order apt may choose: only their Replaces lets
  # them take the files over before vocalith itself is upgraded.
  $sudo dpkg --auto-deconfigure -i "$(deb vocalith-render)" "$(deb vocalith-plugins)" "$(deb vocalith)" \
    >>"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; return 1; }
  [ "$(dpkg-query -S /usr/bin/vocalith-render | cut -d: -f1)" = vocalith-render ] &&
    [ "$(dpkg-query -S /usr/lib/lv2/Vocalith.lv2/manifest.ttl | cut -d: -f1)" = vocalith-plugins ] &&
    ! cmp -s "$old/usr/bin/vocalith-render" /usr/bin/vocalith-render || return 1
  apt_get purge "${packages[@]}" >>"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; return 1; }
  installed=0
}

# A minimal Debian 12 from the mirror, the tool's package installed with apt
# and its dependencies alone, then a conversion inside it.
render_in_minimal_chroot() {
  local mirror package
  package="$(basename "$(deb vocalith-render)")"
  mirror="$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
    grep -m1 '/debian/$')"
  mirror="${mirror:-http://deb.debian.org/debian/}"
  mkdir -p "$work/chroot"
  [ -f "$work/built.wav" ] || "$build/tools/vocalith-render" --quiet --pitch 1.5 "$voice" "$work/built.wav" || return 1
  $sudo timeout 300 mmdebstrap --quiet --variant=apt --mode=root bookworm /dev/null "$mirror" \
    --customize-hook="copy-in $(deb vocalith-render) $voice /tmp" \
    --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/'"$package" \
    --customize-hook='chroot "$1" sh -c "cd /tmp && vocalith-render --quiet --pitch 1.5 '"$(basename "$voice")"' out.wav"' \
    --customize-hook='chroot "$1" dpkg-query -W -f="\${Package}\n" >"$1/tmp/installed.txt"' \
    --customize-hook="copy-out /tmp/out.wav /tmp/installed.txt $work/chroot" \
    >"$work/chroot.log" 2>&1 || { tail -20 "$work/chroot.log" | sed 's/^/   /'; return 1; }
  echo "   $(wc -l <"$work/chroot/installed.txt") packages installed in the chroot"
  ! grep -E "$x11_libraries" "$work/chroot/installed.txt" &&
    cmp "$work/chroot/out.wav" "$work/built.wav"
}

step "cpack builds the packages with their library dependencies" build_packages
if [ ! -f "$(deb vocalith-render)" ]; then
  echo "package: no packages, nothing else to check"
  echo "package: $passed passed, $((failed + 1)) failed"
  exit 1
fi
step "lintian --pedantic finds no tag" lintian_finds_nothing
step "desktop entry and metainfo validate with nothing to note" metadata_validates
step "vocalith-render links no X11 library" render_needs_no_x11
step "apt-get installs the packages" install_packages
if [ "$installed" -eq 1 ]; then
  step "the Depends closure of vocalith-render holds no X11 library" render_closure_has_no_x11
  step "the installed app starts under Xvfb" app_starts_under_xvfb
  step "the installed vocalith-render converts a recording" render_converts
  step "lv2info and Ardour's VST3 scanner find the plug-ins in the system folders" plugins_are_found
  step "the debug symbols belong to the installed binaries" debug_symbols_match
  step "the man pages open" man_pages_open
  step "apt-get removes each package cleanly" removes_cleanly
fi
[ "$installed" -eq 1 ] || step "upgrading the single package of 0.0.3 hands its files over" upgrade_from_single_package
step "vocalith-render installs and converts in a minimal Debian 12 chroot" render_in_minimal_chroot

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
