#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Soak run of the virtual microphone (a figure, not a test): the app on a
# private headless PipeWire session at a fixed quantum, speech played into it
# over and over while an application records "Vocalith Microphone"; at the
# end the app's own count of FIFO underruns and overruns, and how long the
# recorder got samples. DEVICE is where the app plays: "pipewire" (PipeWire's
# JACK layer, a null sink; the device is in PipeWire's graph) or "jack" (a
# JACK server of its own with the dummy back end, at QUANTUM, outside the graph).
#   bench/microphone-soak.sh [SECONDS] [QUANTUM] [BUILD_DIR] [DEVICE]   (default 600 256 build pipewire)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
quantum="${2:-256}"
build="${3:-build}"
device="${4:-pipewire}"
source tools/headless.sh
headless_begin
headless_display 170
headless_pipewire
if [ "$device" = jack ]; then
  pw-metadata -n settings 0 clock.force-rate 48000 >/dev/null
  pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
  headless_jack "vocalith-soak-$$" "$quantum"
  headless_settings system "$quantum" 0
else
  headless_pipewire_device speakers "$quantum"
  headless_settings speakers "$quantum" 0
fi
headless_start "$build/standalone/vocalith" --virtual-microphone
app=${pids[0]}
headless_wait 20 sh -c "pw-link -o | grep -q '^Vocalith Microphone:' && jack_lsp | grep -q '^Vocalith:in_1$'" || true
[ "$device" = jack ] || headless_cut_monitor speakers

headless_start pw-record --target "Vocalith Microphone" --rate 48000 --channels 1 --format s16 "$work/call.wav"
recorder=${pids[0]}
# One feed for the whole run, the speech repeated: a JACK client joining the
# graph makes the app miss a device cycle or two, which a soak of steady
# conversion must not count against the microphone (jack-play opens a new
# client for every file it is given).
speech=tests/data/en_male_ptdb_M01_sa1.wav # 16-bit mono, a 44-byte header
repeats=$((seconds / 8 + 1))
speechBytes=$(($(stat -c %s "$speech") - 44))
le32() { printf '%b' "$(printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
{
  printf RIFF
  le32 $((36 + repeats * speechBytes))
  printf WAVE
  head -c 36 "$speech" | tail -c 24
  printf data
  le32 $((repeats * speechBytes))
  for _ in $(seq "$repeats"); do tail -c +45 "$speech"; done
} >"$work/feed.wav"
JACK_PLAY_CONNECT_TO="Vocalith:in_%d" headless_start jack-play -n speech "$work/feed.wav"
loadBefore="$(cut -d' ' -f1-3 /proc/loadavg)"
start=$SECONDS
while [ $((SECONDS - start)) -lt "$seconds" ]; do sleep 5; done
kill -INT "$recorder"; wait "$recorder" 2>/dev/null || true
kill -TERM "$app"; wait "$app" 2>/dev/null || true
recorded="$(stat -c %s "$work/call.wav")"
# A loaded machine makes the graph miss cycles: say how loaded it was.
echo "microphone soak: ${seconds} s at quantum ${quantum}, device ${device}: $(grep 'Vocalith Microphone:' "$work/vocalith.log" | sed 's/^vocalith: //'); recorder got $(((recorded - 44) / 96000)) s of audio; load average ${loadBefore} before, $(cut -d' ' -f1-3 /proc/loadavg) after"
