#!/usr/bin/env bash
# Builds both programs, packs the sample document and unpacks it again, and checks that it came
# back byte for byte.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh" build test
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)"
demo="$top/build/demo"
rm -rf "$demo" && mkdir -p "$demo" && cd "$demo"
cp "$top/samples/report.xml" report.xml
"$top/build/zxmpack/zxmpack" report.xml && echo && echo "packed: report.zxm, $(stat -c %s report.zxm) bytes"
mv report.xml original.xml
"$top/build/zxmunpack/zxmunpack" report.zxm && echo && echo "unpacked: report.xml"
cmp report.xml original.xml && echo "report.xml came back byte for byte ($(stat -c %s report.xml) bytes), in $demo"
