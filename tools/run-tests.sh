#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the curve model's
# concurrency tests and the whole processor worked from two threads under
# ThreadSanitizer, the app under AddressSanitizer with a recorder waiting on
# its microphone, a bounded run of the state-block
# fuzzer, the plug-ins in real hosts, the Debian package, then the release
# build's whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between build folders and clones.
export CCACHE_NOHASHDIR=1
# Paths below the checkout count as relative, so another clone hits the cache too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
tools/install-deps.sh
echo "== Include directions between the layers"
tools/check-includes.sh
tools/build.sh

echo "== ThreadSanitizer: the curve model and the whole processor under two threads"
tools/configure.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCALITH_TSAN=ON -DVOCALITH_BENCH=OFF \
  -DVOCALITH_PLUGINS=OFF
# Only the two test programs (and the libraries under them): the app, the
# plug-ins and the other test programs stay out of this build.
cmake --build build-tsan --target vocalith_dsp_tests vocalith_stress_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure \
  -R 'Curve|WaveShaper|SnapshotCell|SnapshotRing|ProcessorStress|Contract')

echo "== AddressSanitizer: the app started again and again with a recorder waiting on its microphone"
tools/configure.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCALITH_ASAN=ON -DVOCALITH_BENCH=OFF \
  -DVOCALITH_PLUGINS=OFF
# Only the app: the release build's test program drives it.
cmake --build build-asan --target vocalith-app
VOCALITH_TEST_APP="$(pwd)/build-asan/standalone/vocalith" VOCALITH_RESTARTS=10 \
  build/tests/vocalith_tests --gtest_filter='AppWithAWaitingRecorder.*'

echo "== State-block fuzzer (bounded run)"
tools/run-fuzzer.sh "${VOCALITH_FUZZ_SECONDS:-60}"

echo "== Plug-ins in real hosts"
tools/test-plugins.sh build

echo "== The Debian package: build, lint, install, use, remove"
tools/test-package.sh build

echo "== Release build: every test"
(cd build && ctest --output-on-failure)
