#!/usr/bin/env bash
# Builds the state-block fuzzer with clang (libFuzzer, ASan, UBSan) and runs it
# for a bounded time, seeded with real saved state blocks.
#   tools/run-fuzzer.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between build folders and clones.
export CCACHE_NOHASHDIR=1
# Paths below the checkout count as relative, so another clone hits the cache too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
seconds="${1:-60}"
tools/configure.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVOCALITH_FUZZ=ON -DVOCALITH_TESTS=OFF -DVOCALITH_BENCH=OFF
cmake --build build-fuzz --target vocalith_state_fuzzer

fuzzer=build-fuzz/tests/fuzz/vocalith_state_fuzzer
# A leak report at exit would only list JUCE's singletons, which live as long as the process.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Inputs that once crashed it must pass first.
"$fuzzer" tests/fuzz/regressions/*

corpus=build-fuzz/state-corpus
mkdir -p "$corpus"
cp tests/data/states/*.vocalith "$corpus"/
"$fuzzer" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -dict=tests/fuzz/state.dict "$corpus"
