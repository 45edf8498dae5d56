#!/usr/bin/env bash
# collect-doc-corpus.sh DIR: gathers the Markdown files that the installed
# packages of this machine ship (/usr/share/doc, gzipped ones unpacked, and
# the node modules under /usr/lib/node_modules) into DIR as a flat corpus,
# one file a document, named after its path. For corpus-diff.sh:
#
#   scripts/collect-doc-corpus.sh /tmp/doc-corpus
#   INKFOLD_CORPUS=/tmp/doc-corpus INKFOLD_CORPUS_CACHE=/tmp/doc-corpus-cache \
#     scripts/corpus-diff.sh REV
#
# (corpus-diff.sh keeps a revision's output per revision only, so another
# corpus needs a cache folder of its own.)
#
# The set depends on what is installed; FILES.txt in DIR lists what was taken
# and its SHA-256, so that a later run can tell whether it is the same set.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: scripts/collect-doc-corpus.sh DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
rm -f "$out"/*.md "$out/FILES.txt"

# The flat name of a source path: its directories joined by "__".
flat() {
  local name=${1#/}
  name=${name%.gz}
  name=${name%.md}
  name=${name%.markdown}
  echo "${name//\//__}.md"
}

find /usr/share/doc /usr/lib/node_modules -type f \
  \( -name '*.md' -o -name '*.md.gz' -o -name '*.markdown' -o -name '*.markdown.gz' \) \
  2>/dev/null | LC_ALL=C sort | while read -r path; do
  name=$(flat "$path")
  if [[ $path == *.gz ]]; then
    gzip -dc "$path" >"$out/$name"
  else
    cp "$path" "$out/$name"
  fi
  echo "$(sha256sum <"$out/$name" | cut -d' ' -f1) $path" >>"$out/FILES.txt"
done
echo "collect-doc-corpus: $(wc -l <"$out/FILES.txt") documents in $out" >&2
