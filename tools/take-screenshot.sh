#!/usr/bin/env bash
# Takes a screenshot of the running app for the README: starts its own Xvfb
# and a JACK server with the dummy back end, runs build/standalone/vocalith,
# captures the window and stops everything it started, by PID.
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
build/standalone/vocalith >"$work/app.log" 2>&1 &
pids=($! "${pids[@]}")

window="$(timeout 15 xdotool search --sync --onlyvisible --name '^Vocalith$' | head -1)"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$out")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "Wrote $out (${WIDTH}x${HEIGHT})"
