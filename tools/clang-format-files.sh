# shellcheck shell=bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Sourced by tools/format.sh and tools/check-format.sh: sets clang_format to
# clang-format 14 and files to the files in `given` (the command line's, as
# absolute paths), or else to every tracked .h and .cpp but the test data's
# (the lint checks' fixtures, one misformatted on purpose).
clang_format=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
        clang_format="$candidate"
        break
    fi
done
if [ -z "$clang_format" ]; then
    echo "$(basename "$0"): clang-format 14 is not installed (tools/install-deps.sh)" >&2
    exit 2
fi

# shellcheck disable=SC2154 # given is the sourcing script's
if [ ${#given[@]} -gt 0 ]; then
    files=("${given[@]}")
    for file in "${files[@]}"; do
        [ -f "$file" ] || { echo "$(basename "$0"): no such file: $file" >&2; exit 2; }
    done
else
    mapfile -t files < <(git ls-files -- '*.h' '*.cpp' ':(exclude)tests/data/*')
fi
