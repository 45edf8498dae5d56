#!/usr/bin/env bash
# Installs the icon font that the pages link (the octicons package of the
# npm registry; 2.2.0 is the published version nearest the 2.1.2 that the
# page names) into DIR, from where deploy/nginx/inkfold.conf serves it as
# /octicons/2.1.2/ on the kit's own host:
#   scripts/install-icon-font.sh [DIR]     (default /usr/local/share/inkfold/octicons)
# Needs npm and python3 (scripts/install-deps.sh --deploy). The package is
# checked against the integrity recorded here. Does nothing when DIR already
# holds this version.
set -euo pipefail
dir=${1:-/usr/local/share/inkfold/octicons}
version=2.2.0
integrity=sha512-3nf5nmWYwUa9CnjGifnfuGPd+dcXE4OYmB4jgiv/Rs04RdMxgFj0S9qBQu7LqAOcvZ/OenHtnMlB0sn1YnGLzA==

[ "$(cat "$dir/.version" 2>/dev/null)" = "octicons@$version" ] && exit 0
for tool in npm python3; do
  command -v "$tool" >/dev/null || { echo "install-icon-font: $tool is missing (scripts/install-deps.sh --deploy)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "octicons@$version" >/dev/null)
tarball="$work/octicons-$version.tgz"
got=$(python3 -c 'import base64, hashlib, sys
print("sha512-" + base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tarball")
[ "$got" = "$integrity" ] || { echo "install-icon-font: octicons@$version is not the package recorded here ($got)" >&2; exit 1; }
tar -xzf "$tarball" -C "$work"

# The stylesheet under the name the page links, and the four font files it
# names beside it; the licence goes with them.
install -d -m 0755 "$dir"
from="$work/package/octicons"
install -m 0644 "$from/octicons.css" "$dir/octicons.min.css"
install -m 0644 "$from"/octicons.{eot,svg,ttf,woff} "$work/package/LICENSE.txt" "$dir/"
echo "octicons@$version" >"$dir/.version"
echo "icon font octicons@$version installed in $dir"
