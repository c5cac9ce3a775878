#!/usr/bin/env bash
# Takes a screenshot of the running app for the README: starts its own Xvfb
# and a JACK server with the dummy back end, runs build/standalone/vocalith on
# it with the input unmuted, plays a speech recording into its input, captures
# the window while the voice is flowing and stops everything it started, by PID.
#   tools/take-screenshot.sh [OUT.png]   (default docs/vocalith-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/vocalith-window.png}"
source tools/headless.sh
headless_begin
headless_display 90
headless_jack "vocalith-shot-$$"
headless_settings system 512 0
headless_start build/standalone/vocalith

window="$(timeout 15 xdotool search --sync --onlyvisible --name '^Vocalith$' | head -1)"
headless_wait 5 sh -c "jack_lsp | grep -q '^Vocalith:in_1$'" || true
# The recording is silent for its first two seconds.
JACK_PLAY_CONNECT_TO="Vocalith:in_%d" headless_start jack-play -n speech tests/data/en_male_ptdb_M01_sa1.wav
# The pointer away from the window, so that no hover marks show.
xdotool mousemove 1020 760
sleep 3.3
eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$out")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "Wrote $out (${WIDTH}x${HEIGHT})"
