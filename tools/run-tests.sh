#!/usr/bin/env bash
# Installs what is missing, checks the include directions and the
# formatting, builds (warnings are errors), lints the product code, and runs
# every test: the curve model's concurrency tests and the whole processor
# worked from two threads under ThreadSanitizer, the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (the app started again and
# again with a recorder waiting on its microphone among it), bounded runs of
# the two state-block fuzzers, the plug-ins in real hosts, the Debian
# package, then the release build's whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between build folders and clones.
export CCACHE_NOHASHDIR=1
# Paths below the checkout count as relative, so another clone hits the cache too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
tools/install-deps.sh
echo "== Include directions between the layers"
tools/check-includes.sh
echo "== Formatting: clang-format 14 with .clang-format"
tools/check-format.sh
tools/build.sh
echo "== Lint: clang-tidy with .clang-tidy on the product code"
# All of the product code (tests and benchmarks are not linted).
tools/check-tidy.sh

echo "== ThreadSanitizer: the curve model and the whole processor under two threads"
tools/configure.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCALITH_TSAN=ON -DVOCALITH_BENCH=OFF \
  -DVOCALITH_PLUGINS=OFF
# Only the two test programs (and the libraries under them): the app, the
# plug-ins and the other test programs stay out of this build.
cmake --build build-tsan --target vocalith_dsp_tests vocalith_stress_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure \
  -R 'Curve|WaveShaper|SnapshotCell|SnapshotRing|ProcessorStress|Contract')

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the release suite"
tools/configure.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCALITH_ASAN=ON -DVOCALITH_BENCH=OFF \
  -DVOCALITH_PLUGINS=OFF
# The test programs and what they run (the app, the render tool); no
# plug-ins and no benchmarks.
cmake --build build-asan --target vocalith_dsp_tests vocalith_tests vocalith_stress_tests vocalith_editor_tests
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$(pwd)/tools/sanitizers/ubsan.supp"
# The engine, the processor under two threads and the editor, with the leak
# checker, four at a time; then the app's tests one at a time, as they share
# audio servers, without it: JUCE unloads the X11 and JACK libraries at exit,
# and the checker then reports those libraries' own buffers.
(cd build-asan && ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" ctest --output-on-failure -L 'dsp|stress|editor' -j4)
# Ten of the waiting recorder's starts on the sanitized app; the release suite runs all thirty.
(cd build-asan && ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" VOCALITH_RESTARTS=10 ctest --output-on-failure -L app)
unset UBSAN_OPTIONS

echo "== State-block fuzzers: the parser alone, then the converting processor (bounded runs)"
tools/run-fuzzer.sh "${VOCALITH_FUZZ_SECONDS:-60}"

echo "== Plug-ins in real hosts"
tools/test-plugins.sh build

echo "== The Debian package: build, lint, install, use, remove"
tools/test-package.sh build

echo "== Release build: every test"
(cd build && ctest --output-on-failure)
