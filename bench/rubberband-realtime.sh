#!/usr/bin/env bash
# Rubber Band's real-time delay, measured as latency-bench measures the app:
# its LV2 pitch shifter (the R2 engine, formants kept; Debian's plug-in
# carries no R3 engine) run by jalv on a JACK server with the dummy back end,
# speech played in and the output recorded in the same cycles
# (vocalith-jack-probe). Writes OUT/r2/<recording>_x<ratio>.wav in the
# recording's timing, the plug-in's delay kept, and prints the latency the
# plug-in reports. Measure them (the "delay ms" and "loudness delay ms"
# columns) with
#   conversion-check --only refined --external rubberband-rt-r2=OUT/r2 FOLDER
# Usage: bench/rubberband-realtime.sh OUT PERIOD FILE...   (48 kHz WAV files;
# installs rubberband-lv2, jalv and sox; BUILD names the build folder)
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
period=$2
shift 2
probe=$(realpath "${BUILD:-build}")/tests/vocalith-jack-probe
[ -x "$probe" ] || { echo "no $probe: build first" >&2; exit 1; }
if ! command -v jalv > /dev/null || ! command -v sox > /dev/null ||
    ! lv2ls 2> /dev/null | grep -q lv2-rubberband; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get install -y -q rubberband-lv2 jalv sox lilv-utils > /dev/null
fi

work=$(mktemp -d)
export JACK_DEFAULT_SERVER=vocalith-rubberband-$$
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" > "$work/jackd.log" 2>&1 &
jackd_pid=$!
jalv_pid=""
cleanup() {
    [ -n "$jalv_pid" ] && kill "$jalv_pid" 2> /dev/null || true
    kill "$jackd_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -f /dev/shm/jack-*"$JACK_DEFAULT_SERVER"* 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
jack_wait -w -t 10 > /dev/null 2>&1

# ratio:semitones:cents:octaves
settings=("0.75:-5:2:0" "1.50:7:2:0" "2.00:0:0:1")
for engine in r2; do
    uri="http://breakfastquay.com/rdf/lv2-rubberband#mono"
    mkdir -p "$out/$engine"
    for setting in "${settings[@]}"; do
        IFS=: read -r ratio semitones cents octaves <<< "$setting"
        # jalv reads commands from its standard input: held open by a FIFO.
        mkfifo "$work/console"
        stdbuf -oL jalv -n rubberband -p -c "semitones=$semitones" -c "cents=$cents" -c "octaves=$octaves" \
            -c formant=1 -c wetdry=0 "$uri" < "$work/console" > "$work/jalv.log" 2>&1 &
        jalv_pid=$!
        exec 3> "$work/console"
        for _ in $(seq 100); do
            jack_lsp | grep -q "^rubberband:output" && break
            sleep 0.1
        done
        for file in "$@"; do
            stem=$(basename "$file" .wav)
            sox "$file" -t raw -e floating-point -b 32 -L -c 1 "$work/voice.f32"
            "$probe" rubberband "$work/voice.f32" "$work/recording.f32" 1 1 input output > "$work/probe.log"
            # The wet channel, the probe's one-second lead-in cut: the recording's timing.
            sox -t raw -r 48000 -e floating-point -b 32 -L -c 3 "$work/recording.f32" -b 24 \
                "$out/$engine/${stem}_x${ratio}.wav" remix 2 trim 1.0
        done
        echo monitors >&3
        sleep 0.5
        latency=$(grep -o "latency = [0-9.]*" "$work/jalv.log" | tail -1 | grep -o "[0-9.]*$" || true)
        echo "$engine x$ratio: the plug-in reports ${latency:-no} samples of latency"
        exec 3>&-
        kill "$jalv_pid" 2> /dev/null || true
        wait "$jalv_pid" 2> /dev/null || true
        jalv_pid=""
        rm -f "$work/console"
    done
done
