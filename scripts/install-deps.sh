#!/usr/bin/env bash
# Installs the Debian packages that building and serving need, and with
# flags what the other tasks need as well:
#   scripts/install-deps.sh [--test] [--deploy] [--bench] [--clang]
#   (none)    build the server and serve documents (scripts/serve-examples.sh,
#             scripts/serve-data.sh)
#   --test    the test suite (scripts/test.sh)
#   --deploy  the checks of deploy/: nginx and a load for scripts/scale-test.sh,
#             the tools of scripts/check-deploy.sh, and the icon font that the
#             nginx kit serves (scripts/install-icon-font.sh, from npm)
#   --bench   the benchmarks in bench/ and the scripts that load the server
#   --clang   the second compiler, its sanitizer and fuzzer runtimes, and the
#             formatter (the clang build, the fuzz targets, the format check)
# Idempotent: prints nothing and changes nothing when all are present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git
  libboost-dev          # Beast and Asio (header-only)
  libre2-dev            # regular expressions
  libcurl4-openssl-dev  # data-server client
  libicu-dev            # Unicode character properties
  zlib1g-dev
  python3               # scripts/serve-data.sh and the scripts' helpers
)
font=0
for flag in "$@"; do
  case "$flag" in
    --test) packages+=(libgtest-dev libgmock-dev util-linux) ;;  # util-linux: unshare
    --deploy)
      packages+=(nginx wrk curl systemd python3-yaml)
      # A kubectl or npm of another origin is used as it is.
      command -v kubectl >/dev/null || packages+=(kubernetes-client)
      command -v npm >/dev/null || packages+=(npm)
      font=1
      ;;
    --bench) packages+=(libbenchmark-dev nginx wrk curl util-linux slowhttptest) ;;  # util-linux: taskset
    --clang) packages+=(clang libclang-rt-14-dev clang-format) ;;
    *) echo "install-deps: unknown flag $flag" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ "$font" = 1 ]; then $sudo bash scripts/install-icon-font.sh; fi
