#!/usr/bin/env bash
# Configures and builds the release tree in build/ (warnings on, no fast-math).
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between build folders and clones.
export CCACHE_NOHASHDIR=1
# Paths below the checkout count as relative, so another clone hits the cache too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
tools/configure.sh build "$@"
cmake --build build
