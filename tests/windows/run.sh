#!/usr/bin/env bash
# Builds the Windows programs (32-bit, mingw-w64) and the Linux programs from this tree, and runs
# the Windows programs under wine against the Linux ones (tests/windows/test_wine.py).
# Installs what it needs on Debian 12. Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bash "$top/scripts/install-deps.sh" build wine

jobs=$(nproc)
linux="$top/build-linux-for-wine"
win="$top/build-win32"
cmake -S "$top" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DZXM_BUILD_TESTS=OFF >/dev/null
cmake --build "$linux" -j"$jobs"
cmake -S "$top" -B "$win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build "$win" -j"$jobs"
i686-w64-mingw32-gcc-win32 -O2 -Wall -static -o "$win/win_helper.exe" \
  "$top/tests/windows/win_helper.c"
# Both runs with the allocator's test seam, for tests/windows/test_wine_memory.py.
i686-w64-mingw32-g++-win32 -std=c++20 -O2 -Wall -static -I"$top" -o "$win/oom_run.exe" \
  "$top/tests/windows/oom_run.cpp" "$win/zxmpack/libzxmpack_run.a" \
  "$win/zxmunpack/libzxmunpack_run.a" "$win/common/libzxm_common.a" -lz
# Copies of the programs with faults of the system that wine does not make linked in
# (tests/windows/system_faults.c), from the programs' own libraries.
mkdir -p "$win/faults"
i686-w64-mingw32-gcc-win32 -O2 -Wall -c -o "$win/faults/system_faults.o" \
  "$top/tests/windows/system_faults.c"
for prog in zxmpack zxmunpack; do
  i686-w64-mingw32-g++-win32 -std=c++20 -O2 -static -I"$top" -o "$win/faults/$prog.exe" \
    "$top/$prog/main.cpp" "$win/faults/system_faults.o" "$win/$prog/lib${prog}_run.a" \
    "$win/common/libzxm_common.a" -lz
done
export PACK_FAULTS_EXE="$win/faults/zxmpack.exe" UNPACK_FAULTS_EXE="$win/faults/zxmunpack.exe"

# A fresh 32-bit prefix, quiet, without the offers to install .NET and a browser engine.
export WINEPREFIX="$win/wineprefix" WINEARCH=win32 WINEDEBUG=-all
wineserver -k 2>/dev/null || true  # a server left by an earlier run of this script
rm -rf "$WINEPREFIX"
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
# No debugger on the escape path: with winedbg disabled, the system's filter for unhandled
# failures finds none to start and lets the program write its escape text and end.
wine reg add 'HKCU\Software\Wine\DllOverrides' /v winedbg.exe /t REG_SZ /d '' /f >/dev/null
wineserver -w
# One server for all the runs of the test; stopped at the end.
wineserver -p
trap 'wineserver -k || true' EXIT

ZXMPACK="$linux/zxmpack/zxmpack" ZXMUNPACK="$linux/zxmunpack/zxmunpack" \
  ZXMPACK_EXE="$win/zxmpack/zxmpack.exe" ZXMUNPACK_EXE="$win/zxmunpack/zxmunpack.exe" \
  WIN_HELPER="$win/win_helper.exe" PYTHONDONTWRITEBYTECODE=1 \
  python3 "$top/tests/windows/test_wine.py"
OOM_RUN_EXE="$win/oom_run.exe" PYTHONDONTWRITEBYTECODE=1 \
  python3 "$top/tests/windows/test_wine_memory.py"
