#!/usr/bin/env bash
# Builds everything with Clang under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole CTest suite except the tests
# labelled `large`. Fails when a test fails or when any process (a program run by an end-to-end
# script, a unit test) made a sanitizer report, whatever its exit status.
#
#   .ci/sanitizers.sh [ctest arguments...]     for example: .ci/sanitizers.sh -R unpack
#
# Reports go to files (log_path) rather than to standard error, so that they cannot hide inside
# output a test compares byte for byte, and so that a report from a process whose status a test
# does not look at still fails the run. They are printed at the end.
#
# The global operator new/delete replacement in common/memory.cpp stays in this build: its
# definitions are strong and the sanitizer runtime's are weak, so the linker takes ours, and
# ours call malloc/free, which ASan intercepts. Every block is still checked for overflow,
# use after free, double free and leaks; what ASan cannot see through the replacement is a
# mismatch between new[] and delete or between new and free, since both sides reach it as
# malloc and free.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-asan"

bash "$top/scripts/install-deps.sh" build test clang
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZXM_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

# World-writable: some end-to-end tests run the programs as an unprivileged user.
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"
# A distinct exit status too, so that a test expecting status 1 cannot mistake a report for a
# failure line's status.
# Not detect_stack_use_after_return: its fake stacks grow the resident memory with the number of
# calls made, which the tests that bound peak memory would take for the programs' growth.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86:\
check_initialization_order=1:strict_init_order=1:strict_string_checks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan"

status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE large "$@" || status=$?

if [ -n "$(ls -A "$reports")" ]; then
  status=1
  echo "sanitizers: reports were made:"
  for report in "$reports"/*; do
    echo "---- $report"
    cat "$report"
  done
fi
if [ "$status" -eq 0 ]; then
  echo "sanitizers: every test passed with no report"
else
  echo "sanitizers: FAILED"
fi
exit "$status"
