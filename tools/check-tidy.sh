#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs clang-tidy with the checkout's .clang-tidy profile over the product
# code (not tests/ or bench/), several files at once, with the compile
# commands of a configured build. Each finding is printed once, with its path
# in the checkout, however many files include its header; the status fails on
# any finding.
#   tools/check-tidy.sh [PATH...]
# A PATH is a source file or a folder (its tracked .cpp files). Only findings
# inside the named paths count (a named file's header beside it counts with
# it): a header of another folder is judged when that folder is checked.
# Without a PATH, every product folder is checked.
# VOCALITH_TIDY_BUILD names the build folder (default build/, as
# tools/build.sh leaves it); VOCALITH_TIDY_JOBS the parallel runs.
set -euo pipefail
given=()
for path in "$@"; do given+=("$(realpath -m -- "$path")"); done
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${VOCALITH_TIDY_BUILD:-build}"
jobs="${VOCALITH_TIDY_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}"
product_folders=(common vkit engine vkit-editor analyzer processor editor standalone plugin tools)

fail() {
    echo "check-tidy: $1" >&2
    exit 2
}
command -v clang-tidy >/dev/null || fail "clang-tidy is not installed (tools/install-deps.sh)"
[ -f "$build/compile_commands.json" ] || fail "$build/compile_commands.json is missing: build first (tools/build.sh)"

paths=()
for path in "${given[@]}"; do
    [ -e "$path" ] || fail "no such file or folder: $path"
    [[ "$path/" == "$root"/* ]] || fail "$path is outside this checkout"
    relative="${path#"$root"}"
    paths+=("${relative#/}")
done
[ ${#paths[@]} -gt 0 ] || paths=("${product_folders[@]}")

# The files to run on, and the path prefixes whose findings count.
files=()
scope=()
for path in "${paths[@]}"; do
    if [ -z "$path" ] || [ -d "$path" ]; then
        mapfile -t -O ${#files[@]} files < <(git ls-files -- "${path:-.}/*.cpp")
        scope+=("${path:+$path/}")
    else
        files+=("$path")
        scope+=("$path" "${path%.cpp}.h")
    fi
done
[ ${#files[@]} -gt 0 ] || fail "no tracked source files in ${paths[*]}"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
start=$SECONDS
# One log per file, so that parallel runs never interleave their lines.
# shellcheck disable=SC2016 # the inner sh expands its own arguments
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
    'clang-tidy -p "$1" --quiet "$2" > "$3/$(echo "$2" | tr / _).log" 2>&1 || true' \
    sh "$build" {} "$out"

# The first line of each diagnostic inside the scope, with headers seen
# through a library's include root (build/include-roots/engine/engine/X.h)
# named by their place in the checkout (engine/X.h).
cat "$out"/*.log |
    grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' |
    sed -E -e "s#^$root/##" -e 's#^([^:]*/)?include-roots/[^/]+/##' |
    awk -v scope="${scope[*]}" 'BEGIN { n = split(scope, prefixes, " ") }
        { for (i = 1; i <= n; ++i) if (index($0, prefixes[i]) == 1) { print; next } }' |
    sort -u -t: -k1,1 -k2,2n -k3,3n > "$out/findings" || true

count=$(wc -l < "$out/findings")
if [ "$count" -gt 0 ]; then
    cat "$out/findings"
    echo
    echo "Findings per folder:"
    cut -d/ -f1 "$out/findings" | sort | uniq -c
    echo "Findings per check:"
    grep -oE '\[[^]]+\]$' "$out/findings" | sed -E 's/,-warnings-as-errors//' | sort | uniq -c | sort -rn
    echo "check-tidy: $count finding(s) in ${paths[*]} ($((SECONDS - start)) s)" >&2
    exit 1
fi
echo "check-tidy: ${#files[@]} file(s) in ${paths[*]} clean ($((SECONDS - start)) s)"
