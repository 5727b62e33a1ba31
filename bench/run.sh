#!/usr/bin/env bash
# Times zxmpack and zxmunpack side by side with a reference that does only their zlib work
# (bench/reference.cpp) and with the peers zlib-flate and pigz, on a deterministic corpus, and
# prints the ratios and each command's peak memory. Not a test: nothing here runs in CI.
#
#   bench/run.sh [--quick] [--runs N] [--dir DIR] [--instructions]
#
#   --quick    a corpus of a tenth of the size (10 MB XML, 3.2 MiB random, 102 MiB zeros)
#   --runs N   timed rounds after one warm-up round (default 5, or 10 with --quick); in each
#              round every command of a comparison runs once, in turn
#   --dir DIR  where the corpus and the outputs go (default /tmp/zxm-bench; the full corpus
#              and its outputs take about 6 GiB); the corpus is kept and reused
#   --instructions  also count the instructions each program and its reference execute in user
#              space (valgrind's callgrind; slow: use with --quick). Unlike the times, the
#              counts do not depend on what else the machine is doing.
#
# Installs its peers from Debian (hyperfine, pigz, qpdf for zlib-flate, GNU time) and builds
# the programs in build-bench/ (Release) and the reference with the same compiler.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
scale=1
runs=""
dir=/tmp/zxm-bench
instructions=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) scale=0.1 ;;
    --runs) runs=$2; shift ;;
    --dir) dir=$2; shift ;;
    --instructions) instructions=1 ;;
    *) echo "usage: bench/run.sh [--quick] [--runs N] [--dir DIR] [--instructions]" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$runs" ]; then runs=$([ "$scale" = 1 ] && echo 5 || echo 10); fi
[ "$scale" = 1 ] || dir="$dir-quick"

groups=(build bench)
[ "$instructions" = 0 ] || groups+=(valgrind)
bash "$top/scripts/install-deps.sh" "${groups[@]}"

build="$top/build-bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZXM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zxmpack zxmunpack >/dev/null
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
# The flags of a CMake Release build.
"$cxx" -std=c++20 -O3 -DNDEBUG -o "$build/reference" "$top/bench/reference.cpp" -lz
pack="$build/zxmpack/zxmpack"
unpack="$build/zxmunpack/zxmunpack"
reference="$build/reference"

echo "corpus in $dir/plain (scale $scale)"
python3 "$top/bench/make_corpus.py" "$dir/plain" "$scale"
mkdir -p "$dir/packed" "$dir/work" "$dir/results"
work="$dir/work"
rm -f "$dir/results"/*.json "$dir/results"/*.peak "$dir/results"/*.instructions

# Peak resident memory of one run, in KiB, by GNU time; the shell that runs the command is
# counted too, so a peak below the shell's own (about 1.5 MiB) says only "small".
peak() {
  local name=$1 command=$2
  /usr/bin/time -f %M -o "$dir/results/$name.peak" sh -c "$command" >/dev/null 2>&1
}

# Runs each (name, command) pair with hyperfine and GNU time. $1: the result's file name.
# The commands take turns, one run each per round (a first round as warm-up), so that a slow
# spell of the machine hits them alike and the ratios are taken within a round.
measure() {
  local result=$1
  shift
  local args=()
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    peak "$result.$1" "$2"
    shift 2
  done
  local round
  for round in $(seq 0 "$runs"); do
    hyperfine --style basic --runs 1 --export-json "$dir/results/$result.$round.json" \
      "${args[@]}" >/dev/null
  done
  rm "$dir/results/$result.0.json"
}

for doc in xml random zeros; do
  plain="$dir/plain/$doc.xml"
  packed="$dir/packed/$doc.zxm"
  stream="$dir/packed/$doc.zlib"
  echo "checking $doc"
  # The programs and the reference must do the same work: the same packed bytes, the same
  # plain bytes back.
  "$pack" "$plain" >/dev/null
  "$reference" pack "$plain" "$work/reference.zxm"
  cmp "$dir/plain/$doc.zxm" "$work/reference.zxm"
  mv "$dir/plain/$doc.zxm" "$packed"
  tail -c +5 "$packed" >"$stream"
  "$unpack" "$packed" >/dev/null
  cmp "$dir/packed/$doc.xml" "$plain"
  "$reference" unpack3 "$packed" "$work/reference.xml"
  cmp "$work/reference.xml" "$plain"
  rm -f "$dir/packed/$doc.xml" "$work"/*

  echo "timing packing of $doc"
  measure "pack-$doc" \
    zxmpack "$pack $plain" \
    reference "$reference pack $plain $work/reference.zxm" \
    zlib-flate "zlib-flate -compress=9 <$plain >$work/flate.zlib" \
    pigz "pigz -z -9 -p 1 -c $plain >$work/pigz.zlib"
  rm -f "$dir/plain/$doc.zxm" "$work"/*

  echo "timing unpacking of $doc"
  measure "unpack-$doc" \
    zxmunpack "$unpack $packed" \
    reference-3-passes "$reference unpack3 $packed $work/reference.xml" \
    reference-1-pass "$reference unpack1 $packed $work/reference.xml" \
    zlib-flate "zlib-flate -uncompress <$stream >$work/flate.xml"
  rm -f "$dir/packed/$doc.xml" "$work"/*

  if [ "$instructions" = 1 ]; then
    echo "counting instructions for $doc"
    count() {  # $1: the result's name; the rest: the command
      local name=$1
      shift
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *//p' >"$dir/results/$name.instructions"
    }
    count "pack-$doc.zxmpack" "$pack" "$plain"
    count "pack-$doc.reference" "$reference" pack "$plain" "$work/reference.zxm"
    count "unpack-$doc.zxmunpack" "$unpack" "$packed"
    count "unpack-$doc.reference-3-passes" "$reference" unpack3 "$packed" "$work/reference.xml"
    rm -f "$dir/plain/$doc.zxm" "$dir/packed/$doc.xml" "$work"/*
  fi
done

echo
echo "machine: $(nproc) processors, $(lscpu | sed -n 's/^Model name: *//p'), zlib $(
  python3 -c 'import zlib; print(zlib.ZLIB_RUNTIME_VERSION)'), $("$cxx" --version | head -1)"
python3 "$top/bench/report.py" "$dir"
