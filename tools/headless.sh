# shellcheck shell=bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Sourced (from the repository's root) by the scripts that run the app with
# no desktop: screenshots and the microphone soak. Everything started here is
# stopped by its PID when the script exits, newest first, and the scratch
# folder goes with it.
#   headless_begin                  $work (scratch folder), $pids, the exit trap
#   headless_display FIRST          an Xvfb on the first free display from :FIRST; exports DISPLAY
#   headless_pipewire               a private PipeWire session (tools/pipewire-session.sh); exports its variables
#   headless_pipewire_device SINK QUANTUM
#                                   a null sink SINK as the app's device, the graph at 48 kHz and QUANTUM,
#                                   JACK clients started from here on PipeWire's JACK library
#   headless_jack NAME [PERIOD]     a JACK server with the dummy back end, 48 kHz, period PERIOD (512)
#   headless_settings DEVICE BLOCK MUTED
#                                   the app's settings: the JACK device DEVICE both ways, its block, input muted (0/1)
#   headless_start COMMAND...       runs COMMAND in the background, output in $work/<program>.log, stopped at exit
#   headless_wait SECONDS COMMAND...
#                                   polls COMMAND every 0.1 s until it succeeds; fails after SECONDS
#   headless_cut_monitor SINK       unlinks SINK's monitor from the app's inputs (the output fed back)

headless_begin() {
  work="$(mktemp -d)"
  pids=()
  headless_pipewire_dir=""
  headless_jack_name=""
  trap headless_end EXIT
}

headless_end() {
  # Newest first: the app leaves its servers before they stop.
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$headless_pipewire_dir" ] || tools/pipewire-session.sh stop "$headless_pipewire_dir" || true
  [ -z "$headless_jack_name" ] || rm -f /dev/shm/*"$headless_jack_name"*
  rm -rf "$work"
}

headless_start() {
  "$@" >"$work/$(basename "$1").log" 2>&1 &
  pids=($! "${pids[@]}")
}

headless_wait() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

headless_display() {
  local number=$1
  # Another program's server holds its display's lock file.
  while [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  headless_start Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp
  export DISPLAY=":$number"
  headless_wait 10 test -S "/tmp/.X11-unix/X$number"
}

headless_pipewire() {
  headless_pipewire_dir="$work/run"
  eval "$(tools/pipewire-session.sh start "$headless_pipewire_dir")"
}

headless_pipewire_device() {
  pactl load-module module-null-sink sink_name="$1" rate=48000 channels=2 >/dev/null
  pw-metadata -n settings 0 clock.force-rate 48000 >/dev/null
  pw-metadata -n settings 0 clock.force-quantum "$2" >/dev/null
  export LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack
}

headless_jack() {
  headless_jack_name=$1
  export JACK_DEFAULT_SERVER="$1"
  headless_start jackd -n "$1" -d dummy -r 48000 -p "${2:-512}"
  jack_wait -w -t 10 >/dev/null 2>&1
}

headless_settings() {
  export XDG_CONFIG_HOME="$work/config"
  mkdir -p "$work/config/Vocalith"
  cat >"$work/config/Vocalith/Vocalith.settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="$1" audioInputDeviceName="$1" audioDeviceRate="48000.0" audioDeviceBufferSize="$2"/></VALUE>
  <VALUE name="shouldMuteInput" val="$3"/>
</PROPERTIES>
SETTINGS
}

headless_cut_monitor() {
  pw-link -d "$1:monitor_FL" Vocalith:in_1 2>/dev/null || true
  pw-link -d "$1:monitor_FR" Vocalith:in_2 2>/dev/null || true
}
