#!/usr/bin/env bash
# Installs what is missing, builds, and converts a real voice recording:
# pitch raised by half, written to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
mkdir -p out
build/tools/vocalith-render --pitch 1.5 tests/data/en_male_ptdb_M01_sa1.wav out/en_male_pitch_1.5.wav
echo "Wrote out/en_male_pitch_1.5.wav"
