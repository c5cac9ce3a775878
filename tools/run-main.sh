#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop app on the default
# audio device (ALSA, or JACK when a JACK server runs; PipeWire through its
# JACK or ALSA layer). Without a display it says so and shows how to convert
# a recording with vocalith-render instead.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
if [ -z "${DISPLAY:-}" ]; then
  cat >&2 <<'MESSAGE'
No display: the Vocalith desktop app needs an X11 display (DISPLAY is not set).
Without one, convert a recording with vocalith-render instead, for example:
  mkdir -p out && build/tools/vocalith-render --pitch 1.5 tests/data/en_male_ptdb_M01_sa1.wav out/en_male_pitch_1.5.wav
MESSAGE
  exit 1
fi
exec build/standalone/vocalith
