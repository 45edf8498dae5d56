#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Usage: scripts/install-deps.sh [--clang] [--bench]
# Idempotent: prints nothing and changes nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libboost-dev          # Beast and Asio (header-only)
  libre2-dev            # regular expressions
  libcurl4-openssl-dev  # data-server client
  libicu-dev            # Unicode character properties
  zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3               # test helpers (a small data server) and table generators
  nginx wrk curl        # scripts/scale-test.sh and bench/newcomer_probe.py: a front and a load
  util-linux            # taskset and unshare for the tests
)
# --clang: also the second compiler, its sanitizer and fuzzer runtimes, and
# the formatter (the clang build, the fuzz targets and the format check).
# --bench: also what the benchmarks alone use (bench/slow_readers.py).
for flag in "$@"; do
  case "$flag" in
    --clang) packages+=(clang libclang-rt-14-dev clang-format) ;;
    --bench) packages+=(slowhttptest) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
