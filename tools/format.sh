#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Formats the tracked C++ files in place with clang-format 14 and the
# checkout's .clang-format (tools/check-format.sh checks the same files).
#   tools/format.sh [FILE...]    (default: every tracked .h and .cpp outside tests/data/)
set -euo pipefail
given=()
for file in "$@"; do given+=("$(realpath -m -- "$file")"); done
cd "$(dirname "$0")/.."
source tools/clang-format-files.sh

"$clang_format" -i "${files[@]}"
echo "format: ${#files[@]} file(s) formatted"
