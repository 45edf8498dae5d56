#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: in a
# normal build and under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/test.sh [--bench]   --bench: the normal build has the benchmarks too
set -euo pipefail
cd "$(dirname "$0")/.."
bench=OFF
deps=(--test)
for flag in "$@"; do
  case "$flag" in
    --bench) bench=ON; deps+=(--bench) ;;
    *) echo "test: unknown flag $flag" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh "${deps[@]}"
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKFOLD_BUILD_TESTS=ON \
  -DINKFOLD_BUILD_BENCH="$bench" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DINKFOLD_SANITIZE=ON -DINKFOLD_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
