#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a while on its committed
# seeds; new inputs go to build/corpus/<target>, findings to build/fuzz-findings.
# Usage: scripts/fuzz.sh SECONDS_PER_TARGET [TARGET...]
# FUZZ_SEED=N fixes libFuzzer's seed, so that a short run explores the same inputs every time.
# KIVO_WERROR=ON makes compiler warnings errors (the test smoke run sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
command -v clang++ >/dev/null || { echo "fuzz: clang is needed (apt-get install clang)"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DKIVO_BUILD_FUZZERS=ON \
  -DKIVO_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_WERROR="${KIVO_WERROR:-OFF}" >/dev/null
cmake --build build/fuzz -j "${JOBS:-2}"

# The seed folder of each target (several targets share the text seeds).
seeds_of() {
  case "$1" in
    format_fuzz | parse_fuzz) echo parse ;;
    *) echo "${1%_fuzz}" ;;
  esac
}
# Seconds one input may take. A resolution may use its whole run budget (10,000 included files,
# 256 MiB of values built): seconds in a release build, several times that instrumented.
timeout_of() {
  case "$1" in
    active_fuzz) echo 60 ;;
    *) echo 10 ;;
  esac
}
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p build/fuzz-findings
for t in "${targets[@]}"; do
  corpus=build/corpus/$t
  mkdir -p "$corpus"
  echo "fuzz: $t for ${seconds}s"
  log=build/fuzz-findings/$t.log
  status=0
  build/fuzz/fuzz/"$t" -max_total_time="$seconds" -seed="${FUZZ_SEED:-0}" -timeout="$(timeout_of "$t")" -rss_limit_mb=4096 \
    -artifact_prefix=build/fuzz-findings/"$t"- -print_final_stats=1 \
    "$corpus" "fuzz/seeds/$(seeds_of "$t")" >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|SUMMARY)' "$log" || true
  if ((status != 0)); then
    tail -n 40 "$log"
    echo "fuzz: $t found a problem (input and log in build/fuzz-findings)"
    exit 1
  fi
done
