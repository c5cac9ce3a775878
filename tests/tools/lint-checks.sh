#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The format and lint checks find what they are there to find, on the
# fixtures in tests/data/lint/: a check that let everything through would
# look just like a clean tree.
#   tests/tools/lint-checks.sh BUILD_DIR   (a build with compile_commands.json)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixtures="$root/tests/data/lint"
export VOCALITH_TIDY_BUILD="${1:?usage: lint-checks.sh BUILD_DIR}"
failures=0

# run COMMAND...: sets output and status.
run() {
    output="$("$@" 2>&1)"
    status=$?
}

# check NAME STATUS PATTERN [ABSENT]: the last run exited with STATUS, and its
# output matches the extended regular expression PATTERN and not ABSENT.
check() {
    local name="$1" expected="$2" pattern="$3" absent="${4:-}"
    if [ "$status" -ne "$expected" ] || ! grep -qE -- "$pattern" <<<"$output" ||
        { [ -n "$absent" ] && grep -qE -- "$absent" <<<"$output"; }; then
        echo "FAILED: $name (status $status, expected $expected):"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

run "$root/tools/check-format.sh" "$fixtures/Misformatted.cpp"
check "check-format fails on a misformatted file, naming its line" 1 'Misformatted\.cpp:5:'
run "$root/tools/check-format.sh" "$fixtures/FunctionSizes.cpp"
check "check-format passes a formatted file" 0 '1 file\(s\) formatted'
run "$root/tools/check-format.sh" "$fixtures/Missing.cpp"
check "check-format refuses a missing file" 2 'no such file'

run "$root/tools/check-tidy.sh" "$fixtures/FunctionSizes.cpp"
check "check-tidy flags the function a line past the size limit, not the one at it" 1 \
    "FunctionSizes\.cpp:[0-9]+:[0-9]+: .*'pastTheLimit'.*\[readability-function-size" "'atTheLimit'"
run "$root/tools/check-tidy.sh" "$fixtures/Missing.cpp"
check "check-tidy refuses a missing path" 2 'no such file or folder'

[ "$failures" -eq 0 ] || { echo "lint-checks: $failures failure(s)"; exit 1; }
echo "lint-checks: each check finds its fixture's fault"
