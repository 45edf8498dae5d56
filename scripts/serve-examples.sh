#!/usr/bin/env bash
# Installs what building and serving need, builds the server, and serves the
# bundled examples on the default address (127.0.0.1:8002). Extra arguments
# go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# A build tree made here leaves out the tests and the benchmarks, which need
# more packages; one made before (by hand or by scripts/test.sh) is kept as
# it was configured.
config=()
[ -f build/CMakeCache.txt ] || config=(-DINKFOLD_BUILD_TESTS=OFF -DINKFOLD_BUILD_BENCH=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${config[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target inkfold
echo "serving examples/ -- open http://127.0.0.1:8002/index.md (Ctrl-C stops)"
exec ./build/inkfold -root "$PWD/examples" "$@"
