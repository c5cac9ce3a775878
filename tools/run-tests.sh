#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the curve model's
# concurrency tests under ThreadSanitizer, a bounded run of the state-block
# fuzzer, the plug-ins in real hosts, the Debian package, then the release
# build's whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between build folders and clones.
export CCACHE_NOHASHDIR=1
tools/install-deps.sh
tools/build.sh

echo "== ThreadSanitizer build of the engine and curve model"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCALITH_DSP_ONLY=ON -DVOCALITH_TSAN=ON \
  -DVOCALITH_BENCH=OFF >/dev/null
cmake --build build-tsan
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -R 'Curve|WaveShaper')

echo "== State-block fuzzer (bounded run)"
tools/run-fuzzer.sh "${VOCALITH_FUZZ_SECONDS:-60}"

echo "== Plug-ins in real hosts"
tools/test-plugins.sh build

echo "== The Debian package: build, lint, install, use, remove"
tools/test-package.sh build

echo "== Release build: every test"
(cd build && ctest --output-on-failure)
