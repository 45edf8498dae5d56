#!/usr/bin/env bash
# Installs what is missing, builds, and serves the bundled examples on the
# default address (127.0.0.1:8002). Extra arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target inkfold
echo "serving examples/ -- open http://127.0.0.1:8002/index.md (Ctrl-C stops)"
exec ./build/inkfold -root "$PWD/examples" "$@"
