#!/usr/bin/env bash
# The one installer of the project's Debian 12 packages. Each script names the groups it needs;
# only the packages that are missing are installed, and the package lists are updated only then.
# Safe to run again. Uses sudo when not root.
#
#   scripts/install-deps.sh GROUP...     for example: scripts/install-deps.sh build test
#
# Groups (a package may stand in several; it is installed once):
#   build      the two programs: CMake, the compiler, zlib
#   test       the unit and end-to-end tests (GoogleTest, Python; locales, setpriv, pigz, GNU
#              time and strace for the tests that use them)
#   clang      Clang with its sanitizer and libFuzzer runtimes
#   wine       the Windows programs: the mingw-w64 cross compiler and its zlib, wine (32-bit,
#              so the i386 architecture is added first), Python for the test under wine
#   bench      the benchmark's peers and tools: hyperfine, pigz, zlib-flate, GNU time, Python
#   valgrind   the benchmark's instruction counts
#   format     clang-format, for scripts/check-format.sh
set -euo pipefail

packages_of() {
  case "$1" in
    build) echo cmake make g++ zlib1g-dev ;;
    test) echo libgtest-dev python3 locales util-linux pigz time strace ;;
    clang) echo clang libclang-rt-dev ;;
    wine) echo g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 python3 ;;
    bench) echo hyperfine pigz qpdf time python3 ;;
    valgrind) echo valgrind ;;
    format) echo clang-format ;;
    *) return 1 ;;
  esac
}

groups="build test clang wine bench valgrind format"
if [ $# -eq 0 ]; then
  echo "usage: scripts/install-deps.sh GROUP... (groups: $groups)" >&2
  exit 2
fi
wanted=()
for group in "$@"; do
  if ! list=$(packages_of "$group"); then
    echo "install-deps: no group named '$group' (groups: $groups)" >&2
    exit 2
  fi
  read -ra more <<<"$list"
  wanted+=("${more[@]}")
done

need=()
for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
[ ${#need[@]} -gt 0 ] || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
# wine32 is an i386 package: the architecture must be known before the package lists are read.
if printf '%s\n' "${need[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
# DEBIAN_FRONTEND through env, since sudo does not pass the caller's environment on; another
# installer that holds the lock is waited for rather than failed on.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${need[@]}"
