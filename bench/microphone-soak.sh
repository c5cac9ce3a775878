#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Soak run of the virtual microphone (a figure, not a test): the app on a
# private headless PipeWire session at a fixed quantum, its JACK device on a
# null sink, speech played into it over and over while an application records
# "Vocalith Microphone"; at the end the app's own count of FIFO underruns and
# overruns, and how long the recorder got samples.
#   bench/microphone-soak.sh [SECONDS] [QUANTUM] [BUILD_DIR]   (default 600 256 build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
quantum="${2:-256}"
build="${3:-build}"
work="$(mktemp -d)"
display=":$((170 + RANDOM % 40))"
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
pw-metadata -n settings 0 clock.force-rate 48000 >/dev/null
pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
export DISPLAY="$display" XDG_CONFIG_HOME="$work/config" LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack
mkdir -p "$work/config/Vocalith"
cat >"$work/config/Vocalith/Vocalith.settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="speakers" audioInputDeviceName="speakers" audioDeviceRate="48000.0" audioDeviceBufferSize="$quantum"/></VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
"$build/standalone/vocalith" --virtual-microphone >"$work/app.log" 2>&1 &
app=$!
pids=($app "${pids[@]}")
for _ in $(seq 200); do
  pw-link -o 2>/dev/null | grep -q '^Vocalith Microphone:' && jack_lsp 2>/dev/null | grep -q '^Vocalith:in_1$' && break
  sleep 0.1
done
pw-link -d speakers:monitor_FL Vocalith:in_1 2>/dev/null || true
pw-link -d speakers:monitor_FR Vocalith:in_2 2>/dev/null || true

pw-record --target "Vocalith Microphone" --rate 48000 --channels 1 --format s16 "$work/call.wav" >/dev/null 2>&1 &
recorder=$!
pids=($recorder "${pids[@]}")
(
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    JACK_PLAY_CONNECT_TO="Vocalith:in_%d" jack-play -n speech tests/data/en_male_ptdb_M01_sa1.wav >/dev/null 2>&1 || sleep 1
  done
) &
pids=($! "${pids[@]}")
start=$SECONDS
while [ $((SECONDS - start)) -lt "$seconds" ]; do sleep 5; done
kill -INT "$recorder"; wait "$recorder" 2>/dev/null || true
kill -TERM "$app"; wait "$app" 2>/dev/null || true
recorded="$(stat -c %s "$work/call.wav")"
# A loaded machine makes the graph miss cycles: say how loaded it was.
echo "microphone soak: ${seconds} s at quantum ${quantum}: $(grep 'Vocalith Microphone:' "$work/app.log" | sed 's/^vocalith: //'); recorder got $(((recorded - 44) / 96000)) s of audio; load average $(cut -d' ' -f1-3 /proc/loadavg)"
