#!/usr/bin/env bash
# Serves a directory of Markdown documents over HTTP on 127.0.0.1:8003, as a
# data server for the work mode "http" (Debian's python3, nothing else):
#   scripts/serve-data.sh [directory]        (default: examples)
#   ./build/inkfold -mode http -dataserver http://127.0.0.1:8003/
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-examples}"
echo "data server: http://127.0.0.1:8003/ serving $dir"
exec python3 -m http.server 8003 --bind 127.0.0.1 --directory "$dir"
