#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the style in .clang-format and
# names each such file. Reformat one with: clang-format -i <file>
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || bash scripts/install-deps.sh --clang

mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || { echo "no C++ files found" >&2; exit 1; }
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}" >&2
  echo "${#unformatted[@]} of ${#files[@]} C++ files need clang-format -i" >&2
  exit 1
fi
echo "all ${#files[@]} C++ files are formatted"
