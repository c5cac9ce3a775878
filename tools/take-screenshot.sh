#!/usr/bin/env bash
# Takes a screenshot of the running app for the README: starts its own Xvfb
# and a JACK server with the dummy back end, runs build/standalone/vocalith on
# it with the input unmuted, plays a speech recording into its input, captures
# the window while the voice is flowing and stops everything it started, by PID.
#   tools/take-screenshot.sh [OUT.png]   (default docs/vocalith-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/vocalith-window.png}"
work="$(mktemp -d)"
display=":$((90 + RANDOM % 40))"
server="vocalith-shot-$$"
pids=()
cleanup() {
  # Newest first: the app leaves the JACK server before the server stops.
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f /dev/shm/*"$server"*
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display" JACK_DEFAULT_SERVER="$server" XDG_CONFIG_HOME="$work/config"
jackd -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids=($! "${pids[@]}")
jack_wait -w -t 10 >/dev/null 2>&1
mkdir -p "$work/config/Vocalith"
cat >"$work/config/Vocalith/Vocalith.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/></VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
build/standalone/vocalith >"$work/app.log" 2>&1 &
pids=($! "${pids[@]}")

window="$(timeout 15 xdotool search --sync --onlyvisible --name '^Vocalith$' | head -1)"
for _ in $(seq 50); do
  jack_lsp 2>/dev/null | grep -q '^Vocalith:in_1$' && break
  sleep 0.1
done
# The recording is silent for its first two seconds.
JACK_PLAY_CONNECT_TO="Vocalith:in_%d" jack-play -n speech tests/data/en_male_ptdb_M01_sa1.wav >"$work/play.log" 2>&1 &
pids=($! "${pids[@]}")
# The pointer away from the window, so that no hover marks show.
xdotool mousemove 1020 760
sleep 3.3
eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$out")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "Wrote $out (${WIDTH}x${HEIGHT})"
