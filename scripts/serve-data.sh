#!/usr/bin/env bash
# Serves a directory of Markdown documents over HTTP on 127.0.0.1:8003, as a
# data server for the work mode "http" (Debian's python3, nothing else):
#   scripts/serve-data.sh [directory]        (default: the bundled examples)
#   ./build/inkfold -mode http -dataserver http://127.0.0.1:8003/
# A relative directory is taken from the caller's working directory.
set -euo pipefail
dir="${1:-$(dirname "$0")/../examples}"
[ -d "$dir" ] || { echo "serve-data: $dir is not a directory" >&2; exit 2; }
dir=$(cd "$dir" && pwd)
echo "data server: http://127.0.0.1:8003/ serving $dir"
exec python3 -m http.server 8003 --bind 127.0.0.1 --directory "$dir"
