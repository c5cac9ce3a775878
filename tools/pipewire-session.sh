#!/usr/bin/env bash
# A private, headless PipeWire for tests: its own runtime folder and session
# bus, PipeWire with WirePlumber and the Pulse layer, clocked by the dummy
# driver (no sound card needed). Nothing of the user's desktop is touched.
#
#   eval "$(tools/pipewire-session.sh start DIR)"   # prints the exports
#   tools/pipewire-session.sh stop DIR              # stops what start started
#
# DIR is created (mode 0700) and becomes XDG_RUNTIME_DIR. The processes are
# stopped by the PIDs kept in DIR/pids. Non-power-of-two quanta (480) are
# allowed, so that tests can force them with pw-metadata.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
action=$1
dir=$2

stop_session() {
  [ -f "$dir/pids" ] || return 0
  # Last started first: the Pulse layer and WirePlumber before PipeWire.
  tac "$dir/pids" | while read -r pid; do
    kill "$pid" 2>/dev/null || true
  done
  for _ in $(seq 50); do
    alive=0
    while read -r pid; do kill -0 "$pid" 2>/dev/null && alive=1; done < "$dir/pids"
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done < "$dir/pids"
  rm -f "$dir/pids"
}

wait_for() {
  local what=$1
  shift
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "pipewire-session: $what did not come up (logs in $dir/*.log)" >&2
  return 1
}

start_pulse_layer() {
  XDG_CONFIG_HOME="$1" pipewire-pulse > "$dir/pipewire-pulse.log" 2>&1 &
  echo $! >> "$dir/pids"
  wait_for "the Pulse layer" pactl info
}

start_session() {
  mkdir -p "$dir"
  chmod 0700 "$dir"
  dir=$(cd "$dir" && pwd)
  stop_session
  : > "$dir/pids"

  # PipeWire reads its drop-ins from XDG_CONFIG_HOME: give it one of its own,
  # so that the caller's configuration (and the app's settings) stay apart.
  local config="$dir/config"
  mkdir -p "$config/pipewire/pipewire.conf.d"
  cat > "$config/pipewire/pipewire.conf.d/90-test-quantum.conf" <<'EOF'
context.properties = {
    clock.power-of-two-quantum = false
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 44100 48000 96000 ]
}
EOF

  export XDG_RUNTIME_DIR="$dir"
  export PIPEWIRE_RUNTIME_DIR="$dir"
  export PULSE_RUNTIME_PATH="$dir/pulse"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  unset PIPEWIRE_REMOTE

  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" > "$dir/dbus.log" 2>&1 &
  echo $! >> "$dir/pids"
  wait_for "the session bus" test -S "$dir/bus"

  XDG_CONFIG_HOME="$config" pipewire > "$dir/pipewire.log" 2>&1 &
  echo $! >> "$dir/pids"
  wait_for "PipeWire" pw-cli info 0

  # WirePlumber remembers defaults and streams' targets under XDG_STATE_HOME:
  # a state of its own, so that no earlier session steers where streams go.
  XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$dir/state" wireplumber > "$dir/wireplumber.log" 2>&1 &
  echo $! >> "$dir/pids"
  start_pulse_layer "$config" || {
    # Now and then the Pulse layer never answers its first start (seen in
    # full test runs, never alone): one fresh start, its first log kept.
    kill "$(tail -n 1 "$dir/pids")" 2>/dev/null || true
    mv "$dir/pipewire-pulse.log" "$dir/pipewire-pulse-first.log"
    rm -rf "$dir/pulse"
    start_pulse_layer "$config"
  }
  # WirePlumber publishes the settings metadata that quantum changes go through.
  wait_for "WirePlumber" sh -c 'pw-metadata -n settings 0 2>/dev/null | grep -q clock'

  printf 'export XDG_RUNTIME_DIR=%q\n' "$dir"
  printf 'export PIPEWIRE_RUNTIME_DIR=%q\n' "$dir"
  printf 'export PULSE_RUNTIME_PATH=%q\n' "$dir/pulse"
  printf 'export DBUS_SESSION_BUS_ADDRESS=%q\n' "$DBUS_SESSION_BUS_ADDRESS"
}

case $action in
  start) start_session ;;
  stop) stop_session ;;
  *) usage ;;
esac
