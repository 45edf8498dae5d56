#!/usr/bin/env bash
# corpus-diff.sh REV: renders every document of the corpus with this tree's
# build/inkfold-render and with the one built from revision REV, and prints
# the blocks of output that differ, document by document, with a count at the
# end. A block is a run of output lines between empty lines.
#
# The corpus is tests/data/corpus; INKFOLD_CORPUS names another.
# REV is built once in a temporary worktree under /tmp and its output kept in
# ${INKFOLD_CORPUS_CACHE:-/tmp/inkfold-corpus-cache}/<commit>, so later runs
# against the same revision only render the current tree.
# INKFOLD_BUILD_DIR names the current tree's build directory (default build).
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: scripts/corpus-diff.sh REV" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
rev=$(git -C "$repo" rev-parse --verify "$1^{commit}")

corpus=${INKFOLD_CORPUS:-$repo/tests/data/corpus}
if [[ ! -d $corpus ]]; then
  echo "corpus-diff: no corpus at $corpus (set INKFOLD_CORPUS)" >&2
  exit 1
fi
corpus=$(cd "$corpus" && pwd)

# Renders every .md file of the corpus with binary $1 into directory $2.
render_all() {
  local binary=$1 dir=$2 doc
  mkdir -p "$dir"
  for doc in "$corpus"/*.md "$corpus"/*.markdown; do
    [[ -f $doc ]] || continue
    "$binary" "$doc" >"$dir/$(basename "$doc").html"
  done
}

# The revision's output, built and rendered once.
cache=${INKFOLD_CORPUS_CACHE:-/tmp/inkfold-corpus-cache}/$rev
if [[ ! -f $cache/.complete ]]; then
  tree=$(mktemp -d /tmp/inkfold-rev.XXXXXX)
  trap 'git -C "$repo" worktree remove --force "$tree" >/dev/null 2>&1 || true; rm -rf "$tree"' EXIT
  git -C "$repo" worktree add --detach "$tree" "$rev" >/dev/null 2>&1
  echo "corpus-diff: building ${rev:0:12} in $tree" >&2
  cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKFOLD_BUILD_TESTS=OFF \
    -DINKFOLD_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tree/build" --target inkfold-render -j8 >/dev/null
  rm -rf "$cache"
  render_all "$tree/build/inkfold-render" "$cache"
  touch "$cache/.complete"
  git -C "$repo" worktree remove --force "$tree" >/dev/null 2>&1 || true
  rm -rf "$tree"
  trap - EXIT
fi

# The current tree's output.
build=${INKFOLD_BUILD_DIR:-$repo/build}
cmake --build "$build" --target inkfold-render -j8 >/dev/null
current=$(mktemp -d /tmp/inkfold-current.XXXXXX)
trap 'rm -rf "$current"' EXIT
render_all "$build/inkfold-render" "$current"

# One block per line, its line ends written as \x01, so that diff pairs blocks.
blocks() { awk 'BEGIN { RS = ""; ORS = "\n" } { gsub(/\n/, "\001"); print }' "$1"; }

total=0 documents=0 changed_documents=0
for old in "$cache"/*.html; do
  name=$(basename "$old" .html)
  new=$current/$name.html
  documents=$((documents + 1))
  [[ -f $new ]] || { echo "== $name: missing in the current output"; continue; }
  cmp -s "$old" "$new" && continue
  report=$({ diff <(blocks "$old") <(blocks "$new") || true; } | awk '
    # Normal diff format: "a,bcd,e" hunk headers, "< " old and "> " new blocks.
    function span(range,   parts) {
      if (split(range, parts, ",") == 2) return parts[2] - parts[1] + 1
      return 1
    }
    /^[0-9]/ {
      op = $0; sub(/^[0-9,]+/, "", op); op = substr(op, 1, 1)
      split($0, sides, /[acd]/)
      olds = op == "a" ? 0 : span(sides[1])
      news = op == "d" ? 0 : span(sides[2])
      count += olds > news ? olds : news
      print "@@ blocks " $0
      next
    }
    /^[<>] / {
      text = substr($0, 3); gsub(/\001/, "\n  ", text)
      print (substr($0, 1, 1) == "<" ? "- " : "+ ") text
      next
    }
    END { print "#count " count + 0 }')
  count=${report##*#count }
  echo "== $name: $count changed block(s)"
  printf '%s\n' "${report%#count *}"
  total=$((total + count))
  changed_documents=$((changed_documents + 1))
done
echo "corpus-diff: $total changed block(s) in $changed_documents of $documents document(s) against ${rev:0:12}"
