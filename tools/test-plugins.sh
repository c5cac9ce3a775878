#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Tests the LV2 and VST3 plug-ins in real hosts, bounded in time:
#   1. installs them with tools/install-plugins.sh into a throw-away HOME;
#   2. lv2info describes the LV2 plug-in, and its parameters carry units and
#      labelled scale points (parsed with serdi);
#   3. our host checks (vocalith_plugin_tests, JUCE's LV2 and VST3 hosting)
#      under a private Xvfb display;
#   4. jalv runs the LV2 plug-in as a JACK client on a private dummy JACK
#      server, with a state saved by vocalith-render (pitch raised by half),
#      and real speech played through it comes out converted; and once more
#      bypassed by a command typed at jalv's console;
#   5. lv2info lists the factory voices as presets, and jalv loads one;
#   6. Ardour's VST3 scanner loads the VST3 bundle;
#   7. Ardour's headless Lua session tool (tests/ardour/session.lua) makes a
#      session with a speech take on a mono track, inserts the LV2 plug-in,
#      sets Pitch through its property and automates it mid-take, exports,
#      saves and reloads: the F0 ratios between the automation steps and
#      within 20 ms of each, the alignment under Ardour's latency
#      compensation, and bit-identical exports before and after the reload;
#      then a second track with the same take and a second plug-in set the
#      same way gives the same samples as the first.
# Every server it starts it stops again, by PID. Usage: tools/test-plugins.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$(cd "${1:-build}" && pwd)"
uri="https://vocalith.example/plugins/vocalith"
voice="$root/tests/data/en_male_ptdb_M01_sa1.wav"

work="$(mktemp -d)"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do # clients before their servers
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work" "/dev/shm/jack-${server:-none}"* 2>/dev/null
}
trap cleanup EXIT

passed=0
failed=0
step() {
  local name="$1"
  shift
  echo "== plug-ins: $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

export HOME="$work/home"
mkdir -p "$HOME"

install_bundles() {
  tools/install-plugins.sh --build-dir "$build" &&
    test -f "$HOME/.lv2/Vocalith.lv2/manifest.ttl" &&
    test -f "$HOME/.vst3/Vocalith.vst3/Contents/x86_64-linux/Vocalith.so"
}

describe_lv2() {
  local info
  info="$(LV2_PATH="$HOME/.lv2" timeout 30 lv2info "$uri")" || return 1
  grep -q "Name: *Vocalith" <<<"$info" && grep -q "AudioPort" <<<"$info" && grep -q "latency" <<<"$info"
}

# The units and labels added to JUCE's dsp.ttl, as a host parses them: lv2info
# lists ports only, and these parameters are LV2 properties, so serdi turns
# the installed file into triples and each expected one must be there.
lv2_units_show() {
  local ttl="$HOME/.lv2/Vocalith.lv2/dsp.ttl" triples
  triples="$(serdi -q -i turtle -o ntriples -b "file://$ttl" "$ttl")" || return 1
  local plug="<$uri:" units="http://lv2plug.in/ns/extensions/units#" lv2="http://lv2plug.in/ns/lv2core#"
  local expected=(
    "${plug}gain> <${units}unit> <${units}db>"
    "${plug}noisegate_threshold> <${units}unit> <${units}db>"
    "${plug}detection_hz_low> <${units}unit> <${units}hz>"
    "${plug}detection_hz_high> <${units}unit> <${units}hz>"
    "${plug}new_quality> <${lv2}portProperty> <${lv2}integer>"
  )
  local line missing=0
  for line in "${expected[@]}"; do
    grep -qF "$line ." <<<"$triples" || { echo "   missing: $line"; missing=1; }
  done
  # Labelled scale points: Quality's six levels, Pitch's and Formant's percentages.
  local labels
  labels="$(grep -F "<http://www.w3.org/2000/01/rdf-schema#label>" <<<"$triples")"
  for line in '"Very Low"' '"Ultimate"' '"75%"' '"100%"' '"200%"'; do
    grep -qF "$line" <<<"$labels" || { echo "   missing scale point $line"; missing=1; }
  done
  [ "$(grep -c "^${plug}\(pitch\|formant\|new_quality\)> <${lv2}scalePoint>" <<<"$triples")" -eq 16 ] ||
    { echo "   Pitch, Formant and Quality need 5 + 5 + 6 scale points"; missing=1; }
  # No percent unit on the 0..1 ratios: it would misstate them.
  grep -qE "^${plug}(pitch|formant)> <${units}unit>" <<<"$triples" && { echo "   a unit on Pitch or Formant"; missing=1; }
  # The e-mail is a mailto: address, not a file in the bundle.
  grep -qF "<mailto:maintainers@vocalith.example>" <<<"$triples" || { echo "   no mailto: e-mail"; missing=1; }
  # lilv (what lv2info and hosts use) reads the patched file without a complaint.
  local info
  info="$(LV2_PATH="$HOME/.lv2" timeout 30 lv2info "$uri" 2>"$work/lv2info.err")" || missing=1
  [ ! -s "$work/lv2info.err" ] || { sed 's/^/   lv2info: /' "$work/lv2info.err"; missing=1; }
  grep -q "Author Email: *mailto:" <<<"$info" || { echo "   lv2info shows no mailto: e-mail"; missing=1; }
  return $missing
}

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || return 1
  export DISPLAY=":$(cat "$work/display")"
}

host_checks() {
  start_xvfb || { echo "Xvfb did not start"; return 1; }
  timeout 600 "$build/tests/vocalith_plugin_tests" --gtest_brief=1
}

# jack_lsp lists the client's ports once it runs.
wait_for_ports() {
  for _ in $(seq 200); do
    jack_lsp 2>/dev/null | grep -q "^$1:" && return 0
    sleep 0.1
  done
  return 1
}

start_jack() {
  [ -n "${server:-}" ] && return 0
  server="vocalith-test-$$"
  export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  timeout 20 jack_wait -w >/dev/null 2>&1 || { cat "$work/jackd.log"; return 1; }
}

# Plays the padded speech through jalv as JACK client $1 and records it to
# $2; jalv's further arguments follow the client name, then "--" and the
# lines to type at jalv's console once its ports are up.
play_through_jalv() {
  local name="$1" recording="$2"
  shift 2
  local args=() commands=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  commands=("$@")

  local fifo="$work/jalv-commands-$name"
  mkfifo "$fifo"
  exec 7<>"$fifo" # jalv quits at the end of its input: hold it open
  LV2_PATH="$HOME/.lv2" timeout 120 jalv -n "$name" -x "${args[@]}" "$uri" <"$fifo" >"$work/jalv-$name.log" 2>&1 &
  local jalv=$!
  pids+=($jalv)
  wait_for_ports "$name" || { cat "$work/jalv-$name.log"; return 1; }
  jack_lsp "$name" | sed 's/^/   port /'
  local line
  for line in "${commands[@]}"; do
    echo "   console: $line"
    echo "$line" >&7
  done
  sleep 0.5

  local seconds
  seconds="$(awk -v n="$(stat -c %s "$work/padded.wav")" 'BEGIN { print int(n / 144000) + 2 }')"
  timeout $((seconds + 20)) jack-record -p "$name:audio_out_%d" -n 2 -t "$seconds" "$recording" \
    >/dev/null 2>&1 &
  local recorder=$!
  pids+=($recorder)
  sleep 0.5
  JACK_PLAY_CONNECT_TO="$name:audio_in_%d" timeout $((seconds + 20)) jack-play "$work/padded.wav" >/dev/null 2>&1
  wait "$recorder" || { echo "jack-record failed"; return 1; }
  exec 7>&-
  kill "$jalv" 2>/dev/null
  wait "$jalv" 2>/dev/null
  if grep -q "^error" "$work/jalv-$name.log"; then
    grep "^error" "$work/jalv-$name.log" | sed 's/^/   jalv: /'
    return 1
  fi
}

prepare_speech() {
  [ -f "$work/padded.wav" ] || "$build/tests/vocalith_host_probe" pad "$voice" "$work/padded.wav" 0.3 1.0
}

jalv_converts_speech() {
  start_jack && prepare_speech || return 1
  # A state saved the way the app saves it, loaded by the LV2 host.
  "$build/tools/vocalith-render" --pitch 1.5 --quality 2 --save-state "$work/pitch.vocalith" \
    "$voice" "$work/unused.wav" >/dev/null || return 1
  "$build/tests/vocalith_host_probe" lv2-preset "$work/pitch.vocalith" "$work/preset" || return 1
  play_through_jalv vocalith "$work/converted.wav" -l "$work/preset" || return 1
  "$build/tests/vocalith_host_probe" check-voice "$work/padded.wav" "$work/converted.wav" 1.5
}

# jalv's console sets control ports only; the plug-in's parameters are LV2
# properties, and its one control port is the host's bypass switch,
# "enabled". With the raised-pitch state loaded, "enabled = 0" typed at the
# console must give the voice at its own pitch.
jalv_console_sets_a_control() {
  start_jack && prepare_speech && [ -d "$work/preset" ] || return 1
  play_through_jalv console "$work/console.wav" -l "$work/preset" -- "enabled = 0" || return 1
  "$build/tests/vocalith_host_probe" check-voice "$work/padded.wav" "$work/console.wav" 1
}

# The factory voices are LV2 presets in the bundle: lv2info lists them by
# name, and "Giant" chosen at jalv's console (by its preset URI, as hosts
# keep it) converts the speech with the F0 lowered to three quarters.
lv2_presets_list_and_load() {
  local info name missing=0
  info="$(LV2_PATH="$HOME/.lv2" timeout 30 lv2info "$uri")" || return 1
  for name in "Default" "Deeper" "Giant" "Female from male" "Male from female"; do
    sed -n '/Presets:/,/Port 0:/p' <<<"$info" | grep -qx "[[:space:]]*$name" ||
      { echo "   lv2info lists no preset \"$name\""; missing=1; }
  done
  [ $missing -eq 0 ] || return 1
  local preset
  preset="$(serdi -q -i turtle -o ntriples "$HOME/.lv2/Vocalith.lv2/manifest.ttl" |
    grep -F '<http://www.w3.org/2000/01/rdf-schema#label> "Giant"' | cut -d' ' -f1 | tr -d '<>')"
  [ -n "$preset" ] || { echo "   no preset labelled Giant in manifest.ttl"; return 1; }
  start_jack && prepare_speech || return 1
  play_through_jalv preset "$work/giant.wav" -- "preset $preset" || return 1
  "$build/tests/vocalith_host_probe" check-voice "$work/padded.wav" "$work/giant.wav" 0.75
}

ardour_scans_vst3() {
  local out
  out="$(LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -v \
    "$HOME/.vst3/Vocalith.vst3" 2>&1)"
  local status=$?
  grep -iE "vocalith|error|fail" <<<"$out" | head -20 | sed 's/^/   /'
  [ $status -eq 0 ] && grep -q "Vocalith" <<<"$out" && ! grep -qi "error" <<<"$out"
}

# Runs one step of tests/ardour/session.lua; its output goes to $work/ardour-$1.log.
ardour_session() {
  local name="$1"
  shift
  timeout 120 ardour7-lua "$root/tests/ardour/session.lua" "$@" >"$work/ardour-$name.log" 2>&1
  local status=$?
  grep -E "^(error|latency|property|export)" "$work/ardour-$name.log" | sed 's/^/   ardour: /'
  [ $status -eq 0 ] && ! grep -q "^error" "$work/ardour-$name.log"
}

# The one WAV file an export wrote into its folder.
exported() {
  local files=("$1"/*.wav)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] && echo "${files[0]}"
}

ardour_session_renders() {
  if ! command -v ardour7-lua >/dev/null; then
    echo "   SKIPPED: ardour7-lua (Debian's ardour) is not installed"
    return 0
  fi
  local session="$work/ardour-session" probe="$build/tests/vocalith_host_probe"
  local preset="6b1d8f3f-8e2c-4b66-a04f-2d3c4b5e6f70"
  # Pitch steps to x2 and back to x1.5, each 50 ms into a vowel of the take
  # (of 232 and 371 ms), where the voice has a pitch to follow on both sides.
  local steps=(5.065 6.19)
  # A float WAV export without a broadcast chunk (whose time stamp differs per file).
  mkdir -p "$HOME/.config/ardour7/export"
  cp "$root/tests/ardour/vocalith-float.format" "$root/tests/ardour/vocalith-float.preset" \
    "$HOME/.config/ardour7/export/"
  # Ardour 7's Lua has no import without its editor: the session records a
  # 9 s take from the dummy back end, and its file then holds the speech (8.4 s)
  # with silence around it, longer than the take's region.
  ardour_session record record "$session" 9 || return 1
  local take
  take="$(find "$session/interchange" -name "*.wav")"
  [ -f "$take" ] || { echo "   no take"; return 1; }
  "$probe" pad "$voice" "$take" 0.25 1 || return 1

  ardour_session automate automate "$session" "$uri" "$preset" "$work/export" "${steps[@]}" || return 1
  local latency
  latency="$(sed -n 's/^latency //p' "$work/ardour-automate.log")"
  [ "${latency:-0}" -gt 960 ] || { echo "   the plug-in reports no latency for Ardour to compensate"; return 1; }
  local a b c d
  a="$(exported "$work/export-a")" && b="$(exported "$work/export-b")" && c="$(exported "$work/export-c")" ||
    { echo "   an export is missing"; return 1; }
  echo "   Pitch x1.5 by its property:"
  "$probe" check-voice "$take" "$a" 1.5 | sed 's/^/   /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  echo "   Pitch automated from x1.5 to x2 at ${steps[0]} s and back at ${steps[1]} s:"
  "$probe" check-steps "$take" "$b" 1.5 "${steps[0]}" 2 "${steps[1]}" 1.5 | sed 's/^/   /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  echo "   exported twice:"
  "$probe" same "$b" "$c" | sed 's/^/   /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1

  ardour_session reload reload "$session" "$preset" "$work/export-d" || return 1
  d="$(exported "$work/export-d")" || { echo "   no export after the reload"; return 1; }
  grep -q "^property pitch 0.7500" "$work/ardour-reload.log" || { echo "   Pitch not restored"; return 1; }
  echo "   saved, reloaded and exported again:"
  "$probe" same "$b" "$d" | sed 's/^/   /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1

  # Two instances fed the same take in one session: each track exported
  # alone (the other muted, its plug-in running) after the first has played.
  ardour_session twin twin "$session" "$uri" "$preset" "$work/twin" "${steps[@]}" || return 1
  local first second
  first="$(exported "$work/twin-1")" && second="$(exported "$work/twin-2")" ||
    { echo "   a track's export is missing"; return 1; }
  echo "   the second instance against the first:"
  "$probe" same "$first" "$second" | sed 's/^/   /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  echo "   the first instance, with a second track in the session, against the export before:"
  "$probe" same "$b" "$first" | sed 's/^/   /'
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

step "install with tools/install-plugins.sh" install_bundles
step "lv2info describes the LV2 plug-in" describe_lv2
step "the LV2 parameters carry units and labels" lv2_units_show
step "host checks through JUCE's LV2 and VST3 hosting" host_checks
step "jalv on a dummy JACK server converts speech" jalv_converts_speech
step "jalv's console sets a control" jalv_console_sets_a_control
step "lv2info lists the voices as presets and jalv loads one" lv2_presets_list_and_load
step "Ardour's VST3 scanner loads the bundle" ardour_scans_vst3
step "an Ardour session renders through the LV2 plug-in" ardour_session_renders

echo "plug-ins: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
