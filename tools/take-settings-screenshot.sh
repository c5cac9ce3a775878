#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Takes the README's picture of the audio settings with the virtual
# microphone on: its own Xvfb and private headless PipeWire session, the app
# on PipeWire's JACK layer with --virtual-microphone and speech playing into
# it, "Options" > "Audio Settings..." clicked, the dialog captured. Stops
# everything it started, by PID.
#   tools/take-settings-screenshot.sh [OUT.png] [BUILD_DIR]
#   (defaults docs/vocalith-audio-settings.png and build)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/vocalith-audio-settings.png}"
build="${2:-build}"
work="$(mktemp -d)"
display=":$((130 + RANDOM % 40))"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  tools/pipewire-session.sh stop "$work/run" || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
eval "$(tools/pipewire-session.sh start "$work/run")"
pactl load-module module-null-sink sink_name=speakers rate=48000 channels=2 >/dev/null
pw-metadata -n settings 0 clock.force-quantum 256 >/dev/null
export DISPLAY="$display" XDG_CONFIG_HOME="$work/config" LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack
mkdir -p "$work/config/Vocalith"
cat >"$work/config/Vocalith/Vocalith.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="speakers" audioInputDeviceName="speakers" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/></VALUE>
  <VALUE name="shouldMuteInput" val="1"/>
</PROPERTIES>
SETTINGS
"$build/standalone/vocalith" --virtual-microphone >"$work/app.log" 2>&1 &
pids=($! "${pids[@]}")

window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Vocalith$' | head -1)"
for _ in $(seq 100); do
  pw-link -o | grep -q '^Vocalith Microphone:' && break
  sleep 0.1
done
# The sink's monitor would feed the app's output back into its input.
pw-link -d speakers:monitor_FL Vocalith:in_1 2>/dev/null || true
pw-link -d speakers:monitor_FR Vocalith:in_2 2>/dev/null || true
# Someone recording the microphone, as a call would.
pw-record --target "Vocalith Microphone" "$work/call.wav" >/dev/null 2>&1 &
pids=($! "${pids[@]}")
JACK_PLAY_CONNECT_TO="Vocalith:in_%d" jack-play -n speech tests/data/en_male_ptdb_M01_sa1.wav >/dev/null 2>&1 &
pids=($! "${pids[@]}")

eval "$(xdotool getwindowgeometry --shell "$window")"
# Started muted, the bar's "Settings..." button opens the dialog (the same
# as "Options" > "Audio Settings..."); its toggle then unmutes the input.
xdotool mousemove $((X + WIDTH - 40)) $((Y + 26 + 15)) click 1
dialog="$(timeout 60 xdotool search --sync --onlyvisible --name '^Audio/MIDI Settings$' | head -1)"
[ -n "$dialog" ] || { echo "the audio settings did not open" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + 185)) $((Y + 24)) click 1
xdotool mousemove 1020 760
sleep 2
eval "$(xdotool getwindowgeometry --shell "$dialog")"
mkdir -p "$(dirname "$out")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "Wrote $out (${WIDTH}x${HEIGHT})"
