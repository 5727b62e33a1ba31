#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (address and undefined-behaviour sanitizers) in
# build-fuzz/ and runs each of them for a bounded time, all at once, starting from the seed
# corpus in fuzz/corpus/<target>/. Fails if any target finds a crash, a failed check, a leak or
# a hang (a single input running longer than 10 s).
#
#   fuzz/run.sh [seconds]     seconds per target, 60 by default
#
# The corpus grown during the run is kept in build-fuzz/work/<target>/ (seeds are never
# changed) and is reused by the next run, so repeated runs go deeper. Crash inputs are written
# to build-fuzz/artifacts/; replay one with build-fuzz/fuzz/<target> <file>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$top/build-fuzz"
targets=(decompress_fuzzer names_fuzzer percent_text_fuzzer)

bash "$top/scripts/install-deps.sh" build clang

cmake -S "$top" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZXM_BUILD_FUZZERS=ON -DZXM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

mkdir -p "$build/artifacts"
# Any sanitizer report ends the target with a failure; leaks are reported at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

declare -A extra=(
  [decompress_fuzzer]="-max_len=20000"  # room for short reads over several blocks
  [names_fuzzer]="-max_len=512"
  [percent_text_fuzzer]="-max_len=64"
)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/work/$target"
  # shellcheck disable=SC2086
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" ${extra[$target]} \
    "$build/work/$target" "$top/fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz: $target: no failure in ${seconds} s (${runs:-?} inputs)"
  else
    failed=1
    echo "fuzz: $target FAILED; its log, $build/$target.log, ends:"
    tail -n 60 "$build/$target.log"
  fi
done
exit "$failed"
