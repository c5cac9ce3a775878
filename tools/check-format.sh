#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Fails when a tracked C++ file differs from what clang-format 14 (Debian
# 12's) makes of it with the checkout's .clang-format; tools/format.sh
# applies it. Another clang-format version lays some lines out differently,
# so only version 14 is used.
#   tools/check-format.sh [FILE...]    (default: every tracked .h and .cpp outside tests/data/)
set -euo pipefail
given=()
for file in "$@"; do given+=("$(realpath -m -- "$file")"); done
cd "$(dirname "$0")/.."
source tools/clang-format-files.sh

start=$SECONDS
if ! "$clang_format" --dry-run --Werror "${files[@]}"; then
    echo "check-format: files above differ from .clang-format; tools/format.sh formats them" >&2
    exit 1
fi
echo "check-format: ${#files[@]} file(s) formatted ($((SECONDS - start)) s)"
