#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Fails when a folder includes a header from a layer it may not use: every
# layer uses only the layers below it (README, "Architecture"). Headers in a
# folder's detail/ are private to that folder. The layers without JUCE must
# not include JUCE either. Every form counts: "layer/Header.h",
# <layer/Header.h> and paths relative to the including file ("../layer/...").
# The build holds the first two to the order as well (each library's include
# root shows only its own folder); a relative path it cannot stop.
#   tools/check-includes.sh [SOURCE_ROOT]   (default: this checkout)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# Each folder and the folders it may include from (besides itself).
declare -A may_use=(
  [common]=""
  [vkit]="common"
  [engine]="common vkit"
  [vkit-editor]="common vkit"
  [analyzer]="common vkit engine"
  [processor]="common vkit engine vkit-editor"
  [editor]="common vkit engine vkit-editor analyzer processor"
  [standalone]="common vkit engine vkit-editor analyzer processor editor"
  [plugin]="common vkit engine vkit-editor analyzer processor editor"
  [tools]="common vkit engine vkit-editor analyzer processor editor"
)
without_juce=(common vkit engine)

violations=0
report() {
  echo "$1"
  violations=$((violations + 1))
}

# The folder-relative path an include names, as the compiler finds it: a
# quoted path next to the including file first, else from the include root.
# Empty when it leaves the checkout.
resolved_header() {
  local file="$1" form="$2" header="$3" candidate
  if [ "$form" = '"' ] && [ -e "${file%/*}/$header" ]; then
    candidate="${file%/*}/$header"
  else
    candidate="$root/$header"
  fi
  candidate="${candidate#"$root"/}"
  # Only a path with "." or ".." in it needs the file system's help.
  if [[ "/$candidate/" == */./* || "/$candidate/" == */../* ]]; then
    candidate="$(realpath -m --relative-to="$root" "$root/$candidate")"
  fi
  [[ "$candidate" == ../* || "$candidate" == /* ]] || echo "$candidate"
}

for folder in "${!may_use[@]}"; do
  [ -d "$root/$folder" ] || continue
  allowed=" $folder ${may_use[$folder]} "
  while IFS=: read -r file line text; do
    [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([<\"])([^\">]+) ]] || continue
    form="${BASH_REMATCH[1]}" header="${BASH_REMATCH[2]}"
    path="$(resolved_header "$file" "$form" "$header")"
    # Headers next to the including file ("CommandLine.h") stay inside its folder.
    [[ "$path" == */* ]] || continue
    layer="${path%%/*}"
    [ -n "${may_use[$layer]+known}" ] || continue
    if [[ "$allowed" != *" $layer "* ]]; then
      report "${file#"$root"/}:$line: $folder/ may not include $header ($layer/ is not below $folder/)"
    elif [[ "$path" == */detail/* && "$layer" != "$folder" ]]; then
      report "${file#"$root"/}:$line: $header is private to $layer/"
    fi
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$root/$folder" || true)
done

for folder in "${without_juce[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS=: read -r file line text; do
    report "${file#"$root"/}:$line: $folder/ is built without JUCE but includes $(sed -E 's/.*include[[:space:]]*//' <<<"$text")"
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](juce_|JuceHeader)' \
    "$root/$folder" || true)
done

if [ "$violations" -gt 0 ]; then
  echo "check-includes: $violations include(s) against the layer order" >&2
  exit 1
fi
echo "check-includes: every include follows the layer order"
