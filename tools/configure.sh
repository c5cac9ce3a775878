#!/usr/bin/env bash
# Vocalith - real-time voice changer
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The one configure line every script uses: Ninja, a Release build unless the
# extra options say otherwise (ccache, when installed, is the compiler launcher).
#   tools/configure.sh BUILD_DIR [CMAKE_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?usage: tools/configure.sh BUILD_DIR [CMAKE_OPTION...]}"
shift
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
