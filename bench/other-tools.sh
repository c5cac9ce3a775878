#!/usr/bin/env bash
# Converts recordings with two tools a user might pick instead of Vocalith,
# for the README's comparison: Praat's overlap-add resynthesis of a
# manipulation whose pitch tier is multiplied by the ratio, and Rubber Band
# keeping the formants, offline and in its real-time mode (R3 and R2; the
# command line pads the input and drops the stretcher's start delay, so
# these files show its real-time accuracy, not its delay). Measure them with
#   conversion-check --external praat=OUT/praat --external rubberband=OUT/rubberband \
#       --external rubberband-rt3=OUT/rubberband-rt3 --external rubberband-rt2=OUT/rubberband-rt2 FOLDER
# Usage: bench/other-tools.sh OUT FILE|FOLDER...   (installs praat and rubberband-cli)
set -euo pipefail
out=$1
shift
if ! command -v praat > /dev/null || ! command -v rubberband > /dev/null; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get install -y -q praat rubberband-cli > /dev/null
fi
mkdir -p "$out/praat" "$out/rubberband" "$out/rubberband-rt3" "$out/rubberband-rt2"
script=$(mktemp --suffix=.praat)
trap 'rm -f "$script"' EXIT
cat > "$script" << 'PRAAT'
form Change pitch
    sentence infile
    sentence outfile
    real ratio
endform
sound = Read from file: infile$
manipulation = To Manipulation: 0.01, 75, 600
tier = Extract pitch tier
Formula: "self * ratio"
selectObject: manipulation, tier
Replace pitch tier
selectObject: manipulation
result = Get resynthesis (overlap-add)
Save as WAV file: outfile$
PRAAT

for argument in "$@"; do
    if [ -d "$argument" ]; then
        files=("$argument"/*.wav)
    else
        files=("$argument")
    fi
    for file in "${files[@]}"; do
        stem=$(basename "$file" .wav)
        for ratio in 0.75 1.50 2.00; do
            praat --run "$script" "$(realpath "$file")" "$(realpath "$out")/praat/${stem}_x${ratio}.wav" "$ratio"
            rubberband -q -3 -F -f "$ratio" "$file" "$out/rubberband/${stem}_x${ratio}.wav" > /dev/null
            rubberband -q -R -3 -F -f "$ratio" "$file" "$out/rubberband-rt3/${stem}_x${ratio}.wav" > /dev/null
            rubberband -q -R -2 -F -f "$ratio" "$file" "$out/rubberband-rt2/${stem}_x${ratio}.wav" > /dev/null
        done
    done
done
