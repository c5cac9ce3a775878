#!/usr/bin/env bash
# Renders synthetic speech with espeak-ng into a folder, at 48 kHz mono WAV:
# male and female voices in a few languages, for conversion-check to measure
# as it measures recordings (no recording rights, any number of voices).
#   bench/make-synthetic-speech.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
command -v espeak-ng >/dev/null || { echo "espeak-ng is missing (tools/install-deps.sh)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is missing" >&2; exit 1; }
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

en="The quick brown fox jumps over the lazy dog, and she sells sea shells by the sea shore every summer."
de="Zwei flinke Boxer jagen die quirlige Eva und ihren Mops durch Sylt, solange die Sonne scheint."
fr="Le vieux pilote voyait souvent la mer sous un ciel gris, puis il chantait doucement pour ses amis."
es="El viejo marinero cantaba cada noche junto al fuego, mientras sus hijos escuchaban en silencio."

# name, espeak voice (language+variant), base pitch 0-99, text
render() {
  local name=$1 voice=$2 pitch=$3 text=$4
  espeak-ng -v "$voice" -p "$pitch" -s 150 -w "$tmp/$name.wav" "$text"
  sox -q "$tmp/$name.wav" -r 48000 -c 1 -b 16 "$out/synth_$name.wav" rate -v
}
render en_male en-us+m3 40 "$en"
render en_female en-us+f3 60 "$en"
render de_male de+m1 35 "$de"
render de_female de+f2 55 "$de"
render fr_female fr+f4 50 "$fr"
render es_male es+m2 45 "$es"
