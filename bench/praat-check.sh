#!/usr/bin/env bash
# A second yardstick for conversion-check: the conversions it kept with
# --write DIR, tracked again with Praat's standard pitch analysis
# (autocorrelation, 10 ms steps) and judged with the same glitch definitions,
# so that a figure which only our own tracker produces shows as such.
#
#   conversion-check --write DIR [--external praat=OUT/praat] FOLDER... > ours.txt
#   bench/praat-check.sh [--ours ours.txt]... DIR FOLDER...
#
# FOLDER holds the inputs (DIR/<recording>_<pitch>_<formant>_<algorithm>.wav
# is matched with FOLDER/<recording>.wav). The input is tracked from 65 to
# 600 Hz (male voices go down to 72 Hz: a 75 Hz floor reads them unvoiced
# and the output's voice over them as a buzz); the output from 65 Hz (65 Hz x
# the ratio below x1, where the asked pitch goes) to 600 Hz x the ratio, at
# most 1000 Hz. Per frame k
# (centred at k x 10 ms; the output already lines up with the input):
#   within 2 %: of the frames voiced in both, out / in within 2 % of the ratio;
#   at own F0: ... out / in within 5 % of 1;
#   gross: ... neither at own F0 nor within 20 % of the ratio;
#   voicing lost: of the input's voiced frames, those the output leaves unvoiced;
#   voiced over unvoiced: of the input's unvoiced frames above -50 dBFS (30 ms
#     RMS) and at least two frames from a voiced one, those the output voices;
#   level drop: of the input's voiced frames, those 6 dB or more below it.
# Prints a row per conversion, then the means per algorithm, set (names
# starting "synth_" are synthetic) and ratio; with --ours, conversion-check's
# own figures for the same rows beside them (and, in brackets, its columns
# that judge voicing lost, the buzz, at own F0 and gross as a listener hears
# them). Praat's per-frame tracks are kept
# in DIR/praat-frames/ (time, input F0, output F0, input dB, output dB).
# A bench, not a test: it needs praat (apt package praat).
set -euo pipefail
ours=()
while [ $# -gt 0 ] && [ "$1" = --ours ]; do
    ours+=("$2")
    shift 2
done
if [ $# -lt 2 ]; then
    echo "usage: bench/praat-check.sh [--ours TABLE]... DIR FOLDER..." >&2
    exit 2
fi
written=$1
shift
command -v praat > /dev/null || {
    echo "praat-check: praat is not installed (apt-get install praat)" >&2
    exit 1
}
frames="$written/praat-frames"
mkdir -p "$frames"
script=$(mktemp --suffix=.praat)
trap 'rm -f "$script"' EXIT
cat > "$script" << 'PRAAT'
form Track input and output
    sentence infile
    sentence outfile
    real ratio
    sentence table
endform
input = Read from file: infile$
output = Read from file: outfile$
selectObject: input
inPitch = To Pitch: 0.01, 65, 600
outFloor = 65 * min (1, ratio)
outCeiling = min (1000, 600 * max (1, ratio))
selectObject: output
outPitch = To Pitch: 0.01, outFloor, outCeiling
selectObject: input
duration = Get total duration
writeFile: table$, ""
k = 0
t = 0
while t < duration
    selectObject: inPitch
    f0in = Get value at time: t, "Hertz", "nearest"
    selectObject: outPitch
    f0out = Get value at time: t, "Hertz", "nearest"
    selectObject: input
    rmsIn = Get root-mean-square: max (0, t - 0.015), min (duration, t + 0.015)
    selectObject: output
    outDuration = Get total duration
    rmsOut = undefined
    if t + 0.015 < outDuration
        rmsOut = Get root-mean-square: max (0, t - 0.015), t + 0.015
    endif
    if f0in = undefined
        f0in = 0
    endif
    if f0out = undefined
        f0out = 0
    endif
    dbIn = -150
    if rmsIn <> undefined and rmsIn > 0
        dbIn = 20 * log10 (rmsIn)
    endif
    dbOut = -150
    if rmsOut <> undefined and rmsOut > 0
        dbOut = 20 * log10 (rmsOut)
    endif
    appendFileLine: table$, fixed$ (t, 2), tab$, fixed$ (f0in, 2), tab$, fixed$ (f0out, 2), tab$, fixed$ (dbIn, 1), tab$, fixed$ (dbOut, 1)
    k = k + 1
    t = k * 0.01
endwhile
PRAAT

shopt -s nullglob
jobs=()
for converted in "$written"/*.wav; do
    name=$(basename "$converted" .wav)
    # <recording>_<pitch>_<formant>_<algorithm>
    if [[ ! "$name" =~ ^(.+)_([0-9]+\.[0-9]+)_([0-9]+\.[0-9]+)_([^_]+)$ ]]; then
        echo "praat-check: skipping $converted (not <recording>_<pitch>_<formant>_<algorithm>.wav)" >&2
        continue
    fi
    stem=${BASH_REMATCH[1]}
    ratio=${BASH_REMATCH[2]}
    input=""
    for folder in "$@"; do
        [ -f "$folder/$stem.wav" ] && input="$folder/$stem.wav"
    done
    if [ -z "$input" ]; then
        echo "praat-check: no input $stem.wav for $converted" >&2
        exit 1
    fi
    table="$frames/$name.tsv"
    [ -s "$table" ] && [ "$table" -nt "$converted" ] && continue
    jobs+=("$(realpath "$input")" "$(realpath "$converted")" "$ratio" "$(realpath -m "$table")")
done
if [ ${#jobs[@]} -gt 0 ]; then
    printf '%s\0' "${jobs[@]}" | xargs -0 -n 4 -P "${PRAAT_JOBS:-4}" praat --run "$script"
fi

python3 - "$frames" "${ours[@]}" << 'PYTHON'
import collections, glob, os, re, sys

frames_dir, our_tables = sys.argv[1], sys.argv[2:]


def glitches(rows, ratio):
    voiced = lost = unvoiced = buzzing = dropped = both = within2 = own = gross = 0
    n = len(rows)
    for k, (f_in, f_out, db_in, db_out) in enumerate(rows):
        if f_in <= 0:
            near_voice = any(rows[j][0] > 0 for j in range(max(0, k - 2), min(n, k + 3)))
            if not near_voice and db_in > -50:
                unvoiced += 1
                buzzing += f_out > 0
            continue
        voiced += 1
        lost += f_out <= 0
        dropped += db_out < db_in - 6
        if f_out > 0:
            both += 1
            r = f_out / f_in
            within2 += abs(r / ratio - 1) <= 0.02
            at_own = abs(r - 1) <= 0.05
            own += at_own
            gross += not at_own and abs(r / ratio - 1) > 0.2
    pct = lambda a, b: 100.0 * a / max(1, b)
    return {"within 2": pct(within2, both), "at own F0": pct(own, both), "voicing lost": pct(lost, voiced),
            "voiced over unvoiced": pct(buzzing, unvoiced), "level drop": pct(dropped, voiced),
            "gross": pct(gross, both)}


# conversion-check's own figures, by (recording, pitch, formant, algorithm)
ours = {}
columns = {"within 2": 5, "at own F0": 7, "voicing lost": 11, "voiced over unvoiced": 12, "level drop": 13,
           "gross": 15}
# conversion-check's columns that judge the same glitches as a listener hears them, where it prints them
refined_columns = {"at own F0": 18, "voicing lost": 16, "voiced over unvoiced": 17, "gross": 19}
for path in our_tables:
    for line in open(path):
        c = [x.strip() for x in line.strip().strip("|").split("|")]
        if len(c) < 16:
            continue
        try:
            row = {name: float(c[i]) for name, i in columns.items()}
            if len(c) >= 20:
                row.update({name + " (refined)": float(c[i]) for name, i in refined_columns.items()})
            ours[(c[0], c[1], c[2], c[3])] = row
        except ValueError:
            pass

measures = list(columns)
results = {}
for path in sorted(glob.glob(os.path.join(frames_dir, "*.tsv"))):
    name = os.path.basename(path)[:-4]
    m = re.match(r"^(.+)_([0-9.]+)_([0-9.]+)_([^_]+)$", name)
    key = m.groups()
    rows = []
    for line in open(path):
        t, f_in, f_out, db_in, db_out = (float(x) for x in line.split("\t"))
        rows.append((f_in, f_out, db_in, db_out))
    results[key] = glitches(rows, float(key[1]))

print("| recording | pitch | formant | algorithm | " + " | ".join(f"{x} (Praat)" for x in measures) + " |")
print("|---" * (4 + len(measures)) + "|")
for key, r in results.items():
    print("| " + " | ".join(key) + " | " + " | ".join(f"{r[x]:.1f}" for x in measures) + " |")

groups = collections.defaultdict(list)
for key, r in results.items():
    kind = "synthetic" if key[0].startswith("synth_") else "recordings"
    groups[(key[3], kind, key[1])].append(key)
print("\nMeans per algorithm, set and ratio (over files and formants): ours (as a listener hears it, where "
      "conversion-check prints that) / Praat's\n")
print("| algorithm | set | pitch | files | " + " | ".join(measures) + " |")
print("|---" * (4 + len(measures)) + "|")
for (algorithm, kind, pitch), keys in sorted(groups.items()):
    cells = []
    for x in measures:
        praat = sum(results[k][x] for k in keys) / len(keys)
        mine = [ours[k][x] for k in keys if k in ours]
        refined = [ours[k][x + " (refined)"] for k in keys if x + " (refined)" in ours.get(k, {})]
        cell = f"{sum(mine) / len(mine):.2f}" if len(mine) == len(keys) else "-"
        if len(refined) == len(keys):
            cell += f" ({sum(refined) / len(refined):.2f})"
        cells.append(f"{cell} / {praat:.2f}")
    print(f"| {algorithm} | {kind} | {pitch} | {len(keys)} | " + " | ".join(cells) + " |")
PYTHON
