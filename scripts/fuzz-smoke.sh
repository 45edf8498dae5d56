#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*_fuzz.cpp) with clang and runs each
# for a bounded time, starting from its checked-in corpus in fuzz/corpus/<name>/
# (<name> is the target without "_fuzz") and from seeds cut out of tests/data.
# A target with neither still runs, from an empty corpus. Fails when any
# target crashes, leaks, times out or reports undefined behaviour; the
# failing input is kept in build-fuzz/artifacts/<name>/.
#
#   FUZZ_SECONDS=60 bash scripts/fuzz-smoke.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --clang
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DINKFOLD_FUZZ=ON -DINKFOLD_BUILD_TESTS=OFF -DINKFOLD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds from the test data, one folder per target name.
python3 - "$work/seeds" <<'EOF'
import json, os, re, sys

out = sys.argv[1]
data = "tests/data"
count = {}

def seed(target, data_bytes):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    n = count.get(target, 0)
    count[target] = n + 1
    with open(os.path.join(d, "%05d" % n), "wb") as f:
        f.write(data_bytes)

def read(path):
    with open(path, "rb") as f:
        return f.read()

corpus = os.path.join(data, "corpus")
docs = [read(os.path.join(corpus, name.strip()))
        for name in open(os.path.join(corpus, "FILES.txt")) if name.strip()]
fence = re.compile(rb"^[ \t]*```[^\n]*\n(.*?)^[ \t]*```", re.M | re.S)
for doc in docs:
    # Documents cut at blank lines into pieces of up to 8 KB.
    piece = b""
    for para in doc.split(b"\n\n"):
        if piece and len(piece) + len(para) > 8192:
            seed("markdown", piece)
            piece = b""
        piece += para + b"\n\n"
    if piece:
        seed("markdown", piece)
    for m in fence.finditer(doc):
        code = m.group(1)
        if len(code) <= 64 * 1024:
            seed("highlight", code)
        if len(code) < 4096 and (code.startswith(b"---") or code.startswith(b"@@") or b"\n+" in code):
            seed("diff", b"\x00" + code)

dmp = os.path.join(data, "diff-match-patch")
for r in json.load(open(os.path.join(dmp, "vectors.json"), encoding="utf-8")):
    a, b = r.get("text1"), r.get("text2")
    if isinstance(a, str) and isinstance(b, str):
        a, b = a.encode(), b.encode()
        total = len(a) + len(b)
        split = 0 if total == 0 else min(255, -(-len(a) * 255 // total))
        if total < 4000:
            seed("diff", bytes([1, split]) + a + b)

for name in sorted(os.listdir(os.path.join(data, "html5lib-tokenizer"))):
    if not name.endswith(".test"):
        continue
    root = json.load(open(os.path.join(data, "html5lib-tokenizer", name), encoding="utf-8"))
    for i, test in enumerate(root.get("tests", [])):
        html = test["input"].encode("utf-8", "surrogatepass")
        # Every fifth test is plenty to start from.
        if i % 5 == 0:
            seed("sanitizer", html)
            seed("tokenizer", bytes([(i // 5) % 5]) + html)  # cycle through the five states

for v in json.load(open(os.path.join(data, "rfc3986", "examples.json"), encoding="utf-8"))["vectors"]:
    seed("url", v["input"].encode())

for target in sorted(count):
    print("seeds for %s: %d" % (target, count[target]))
EOF

targets=()
for bin in "$build"/fuzz/*_fuzz; do
  [ -x "$bin" ] && targets+=("$(basename "$bin" _fuzz)")
done
[ $# -gt 0 ] && targets=("$@")
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets were built" >&2; exit 1; }

failed=()
for name in "${targets[@]}"; do
  bin="$build/fuzz/${name}_fuzz"
  corpora=("$work/new/$name")  # new units go here, not into the checked-in corpus
  mkdir -p "${corpora[0]}" "$build/artifacts/$name"
  for dir in "fuzz/corpus/$name" "$work/seeds/$name"; do
    [ -d "$dir" ] && corpora+=("$dir")
  done
  dict=()
  if [ -f "fuzz/${name}_fuzz.dict" ]; then
    dict=("-dict=fuzz/${name}_fuzz.dict")
  elif [ -f "fuzz/${name}.dict" ]; then
    dict=("-dict=fuzz/${name}.dict")
  else
    case "$name" in sanitizer | tokenizer | url | markdown) dict=("-dict=fuzz/html.dict") ;; esac
  fi
  echo "fuzzing $name for ${seconds}s (${#corpora[@]} corpus folders)"
  log="$build/artifacts/$name/log.txt"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "${dict[@]}" "${corpora[@]}" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "$log" | sed "s/^/  /" || true
  else
    tail -n 60 "$log" >&2
    echo "FAILED: $name (input kept in $build/artifacts/$name/)" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#targets[@]} fuzz targets ran ${seconds}s without a failure"
