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
source tools/headless.sh
headless_begin
headless_display 130
headless_pipewire
headless_pipewire_device speakers 256
headless_settings speakers 256 1
headless_start "$build/standalone/vocalith" --virtual-microphone

window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Vocalith$' | head -1)"
headless_wait 10 sh -c "pw-link -o | grep -q '^Vocalith Microphone:'" || true
headless_cut_monitor speakers
# Someone recording the microphone, as a call would.
headless_start pw-record --target "Vocalith Microphone" "$work/call.wav"
JACK_PLAY_CONNECT_TO="Vocalith:in_%d" headless_start jack-play -n speech tests/data/en_male_ptdb_M01_sa1.wav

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
