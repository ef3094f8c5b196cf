#!/usr/bin/env bash
# Runs every libFuzzer target (or the ones named) for a set time each.
#
#   scripts/fuzz.sh [-t SECONDS] [-r RUNS] [target ...]
#
# Each target runs for SECONDS (default 60) or until it has made RUNS executions, whichever comes
# first (no limit on executions by default).
#
# Builds build/fuzz with clang-14 (coverage instrumentation, AddressSanitizer and UBSan for the
# whole tree), then runs each target on a working copy of its seed corpus in
# build/fuzz/corpora/<name>/ (the seeds in fuzz/<name>_corpus/ are not changed). Crashes land in
# build/fuzz/findings/<name>/ (those of earlier runs move to build/fuzz/findings/<name>.earlier/);
# add each one to fuzz/<name>_corpus/ once it is fixed, so CTest replays it on every run. A
# summary line per target gives executions, rate, corpus size and findings.
#
# FUZZ_TIMEOUT (seconds, default 10) is libFuzzer's limit for one input; raise it when the
# machine is busy with other work, where a starved process can pass 10 s on an input that takes
# milliseconds alone.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=60
RUNS=-1
while getopts "t:r:" opt; do
  case $opt in
    t) SECONDS_PER_TARGET=$OPTARG ;;
    r) RUNS=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-r runs] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

BUILD=${FUZZ_BUILD:-build/fuzz}
ALL=$(sed -n '/^set(ZO_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr -d '()' | tr ' ' '\n' |
      grep -v -e ZO_FUZZ_TARGETS -e '^$')
TARGETS=${*:-$ALL}

FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Through ccache where it is installed, as the other trees (paths hashed relative to the checkout).
LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${LAUNCHER[@]}" -DZO_WERROR=OFF -DZO_BUILD_TESTS=OFF -DZO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD" -j 2 --target $(for t in $TARGETS; do echo "fuzz_$t"; done)

# The longest input each target is given: URLs are short in use, and long runs of '&'-separated
# pairs only slow the fuzzer down (every pair costs allocations under the sanitizers).
max_len() {
  case $1 in
    url_parse | url_endpoint) echo 1024 ;;
    *) echo 8192 ;;
  esac
}

status=0
for t in $TARGETS; do
  corpus="$BUILD/corpora/$t"
  findings="$BUILD/findings/$t"
  mkdir -p "$corpus" "$findings"
  # A run reports its own findings: those of earlier runs move aside (kept, for the corpus).
  if [ -n "$(ls -A "$findings")" ]; then
    mkdir -p "$findings.earlier"
    mv "$findings"/* "$findings.earlier"/
  fi
  cp -n fuzz/"$t"_corpus/* "$corpus"/ 2>/dev/null || true
  log="$BUILD/findings/$t.log"
  started=$(date +%s)
  set +e
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$BUILD/fuzz/fuzz_$t" "$corpus" -max_total_time="$SECONDS_PER_TARGET" -runs="$RUNS" -max_len="$(max_len "$t")" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  set -e
  runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  rate=$(awk '/^stat::average_exec_per_sec/ {print $2}' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  echo "fuzz_$t: ${runs} executions in $(($(date +%s) - started)) s (${rate}/s), corpus $(ls "$corpus" | wc -l) inputs, ${found} findings (exit ${rc}, log ${log})"
  [ "$found" -eq 0 ] || status=1
done
exit $status
