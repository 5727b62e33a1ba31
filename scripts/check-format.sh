#!/usr/bin/env bash
# Checks every tracked C and C++ source (*.cpp, *.h, *.c) against .clang-format with
# clang-format 14, Debian 12's: fails listing the files that differ. --fix rewrites them.
#
#   scripts/check-format.sh          check only; exits 1 if any file differs
#   scripts/check-format.sh --fix    format the files in place
#
# Another major version of clang-format formats differently, so it is refused.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: scripts/check-format.sh [--fix]" >&2; exit 2 ;;
esac
bash "$top/scripts/install-deps.sh" format
format=$(command -v clang-format-14 || command -v clang-format)
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check-format: needs clang-format 14; $format is: $("$format" --version)" >&2
  exit 2
fi

cd "$top"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
if [ "$fix" = 1 ]; then
  "$format" -i --style=file "${files[@]}"
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi
differ=()
for file in "${files[@]}"; do
  "$format" --dry-run --Werror --style=file "$file" >/dev/null 2>&1 || differ+=("$file")
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "check-format: ${#differ[@]} of ${#files[@]} files differ from .clang-format:"
  printf '  %s\n' "${differ[@]}"
  echo "fix them with: bash scripts/check-format.sh --fix"
  exit 1
fi
echo "check-format: all ${#files[@]} files follow .clang-format"
