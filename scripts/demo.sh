#!/usr/bin/env bash
# Builds both programs, packs the sample document and unpacks it again, and checks that it came
# back byte for byte.
#
# Only the two programs, in Release, in build-demo/: no test is built, and the test build in
# build/ (another build type) is left alone, so that switching between the two rebuilds nothing.
# The build's log is shown only when the build fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh" build
build="$top/build-demo"
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZXM_BUILD_TESTS=OFF &&
  cmake --build "$build" -j"$(nproc)" --target zxmpack zxmunpack; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (its log: $log)" >&2
  exit 1
fi
demo="$build/demo"
rm -rf "$demo" && mkdir -p "$demo" && cd "$demo"
cp "$top/samples/report.xml" report.xml
"$build/zxmpack/zxmpack" report.xml && echo && echo "packed: report.zxm, $(stat -c %s report.zxm) bytes"
mv report.xml original.xml
"$build/zxmunpack/zxmunpack" report.zxm && echo && echo "unpacked: report.xml"
cmp report.xml original.xml && echo "report.xml came back byte for byte ($(stat -c %s report.xml) bytes), in $demo"
