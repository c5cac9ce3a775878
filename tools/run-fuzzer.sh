#!/usr/bin/env bash
# Builds the state-block fuzzers with clang (libFuzzer, ASan, UBSan) and runs
# them, seeded with real saved state blocks:
#   tools/run-fuzzer.sh [SECONDS]
#     both targets for SECONDS in all (default 60), half each: the state
#     block's parser alone, then the block loaded into a converting processor;
#   tools/run-fuzzer.sh --benchmark [RUNS] [JOBS]
#     the parser alone for RUNS inputs in all (default 10 000 000) over JOBS
#     parallel processes (default: the cores less one), then the count, the
#     inputs per second and the coverage its corpus reaches.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between build folders and clones.
export CCACHE_NOHASHDIR=1
# Paths below the checkout count as relative, so another clone hits the cache too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
tools/configure.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVOCALITH_FUZZ=ON -DVOCALITH_TESTS=OFF -DVOCALITH_BENCH=OFF
cmake --build build-fuzz --target vocalith_state_parser_fuzzer vocalith_state_fuzzer

parser=build-fuzz/tests/fuzz/vocalith_state_parser_fuzzer
endToEnd=build-fuzz/tests/fuzz/vocalith_state_fuzzer
# A leak report at exit would only list JUCE's singletons, which live as long as the process.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$(pwd)/tools/sanitizers/ubsan.supp"
options=(-max_len=16384 -rss_limit_mb=2048 -timeout=10 -dict=tests/fuzz/state.dict)

seededCorpus() {
  mkdir -p "$1"
  cp tests/data/states/*.vocalith "$1"/
}

if [ "${1:-}" = "--benchmark" ]; then
  runs="${2:-10000000}"
  jobs="${3:-$(($(nproc) > 1 ? $(nproc) - 1 : 1))}"
  corpus=build-fuzz/parser-benchmark-corpus
  logs=build-fuzz/parser-benchmark-logs
  rm -rf "$corpus" "$logs"
  seededCorpus "$corpus"
  mkdir -p "$logs"
  start=$(date +%s.%N)
  # Each job runs its share and writes fuzz-N.log; they share the corpus.
  # A shared machine can stall every process for seconds at once: a minute
  # still tells a hang from a stall.
  (cd "$logs" && "../../$parser" "${options[@]/#-dict=/-dict=../../}" -timeout=60 -runs=$((runs / jobs)) \
    -jobs="$jobs" -workers="$jobs" -print_final_stats=1 "../../$corpus" >/dev/null 2>&1) || {
    grep -h -A20 'ERROR\|runtime error\|state parser:' "$logs"/fuzz-*.log >&2 || true
    echo "run-fuzzer: the parser failed; the input is in $logs" >&2
    exit 1
  }
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  executed=$(grep -h '^stat::number_of_executed_units' "$logs"/fuzz-*.log | awk '{n += $2} END {print n}')
  echo "parser fuzzer: $executed inputs in ${seconds%.*} s over $jobs jobs," \
    "$(echo "$executed / $seconds" | bc) inputs/s in all, 0 findings"
  # The coverage of everything the jobs kept, read back in one process.
  "$parser" "${options[@]}" -runs=0 "$corpus" 2>&1 | grep -E 'INITED|DONE' | tail -1 |
    sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/parser fuzzer corpus: \1/'
  exit 0
fi

seconds="${1:-60}"
for fuzzer in "$parser" "$endToEnd"; do
  echo "-- $(basename "$fuzzer")"
  # Inputs that once crashed one of them must pass both first.
  "$fuzzer" tests/fuzz/regressions/*
  corpus="build-fuzz/$(basename "$fuzzer")-corpus"
  seededCorpus "$corpus"
  "$fuzzer" "${options[@]}" -max_total_time=$((seconds / 2)) -print_final_stats=1 "$corpus"
done
