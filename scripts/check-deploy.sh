#!/usr/bin/env bash
# Checks the pieces of deploy/ that can be checked on this machine, offline
# and in seconds (the nginx front is run for real by scripts/scale-test.sh):
#   - the systemd unit: `systemd-analyze verify`, and its sandboxing rated as
#     the README says (`systemd-analyze security --offline`);
#   - the Kubernetes manifests: built with `kubectl kustomize`, then checked
#     by scripts/check_manifests.py (field shapes and the references between
#     the objects; there is no cluster here to validate against);
#   - the Dockerfile: every file it copies from the tree exists and is not
#     left out of the build context, and the build trees are (no container
#     engine runs here, so the image itself is not built).
# Needs systemd, kubectl, python3-yaml (scripts/install-deps.sh --deploy)
# and a built executable: build/inkfold, or the one named by INKFOLD_BIN.
# Ends with "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

bin=${INKFOLD_BIN:-build/inkfold}
for tool in systemd-analyze kubectl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "check-deploy: $tool is missing (scripts/install-deps.sh --deploy)"; exit 2; }
done
[ -x "$bin" ] || { echo "check-deploy: no executable at $bin (build first, or set INKFOLD_BIN)"; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/inkfold-deploy.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
check() {  # check NAME EXIT-STATUS OUTPUT: passes on status 0 with no output
  if [ "$2" -eq 0 ] && [ -z "$3" ]; then
    passed=$((passed + 1)); echo "PASS  $1"
  else
    failed=$((failed + 1)); echo "FAIL  $1"; [ -n "$3" ] && sed 's/^/      /' <<<"$3"
  fi
}

# --- systemd ------------------------------------------------------------
# verify also checks that ExecStart's program exists: the built one stands
# in for /usr/local/bin/inkfold. Warnings (an unknown or malformed setting)
# exit 0, so any output fails the check.
unit="$tmp/inkfold.service"
sed "s|/usr/local/bin/inkfold|$(realpath "$bin")|" deploy/systemd/inkfold.service >"$unit"
out=$(systemd-analyze verify "$unit" 2>&1)
check "systemd-analyze verify deploy/systemd/inkfold.service" $? "$out"
rating=$(grep -o 'rates it [0-9.]*' README.md | sed 's/rates it //')
exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
check "the unit's sandboxing rates ${rating:-?} as the README says" 0 \
  "$([ -n "$rating" ] && [ "$exposure" = "$rating" ] || echo "systemd-analyze security rates it ${exposure:-<nothing>}")"

# --- Kubernetes ---------------------------------------------------------
out=$(kubectl kustomize deploy/k8s 2>&1 >"$tmp/k8s.yaml")
status=$?
[ $status -eq 0 ] && { out=$(/usr/bin/python3 scripts/check_manifests.py <"$tmp/k8s.yaml" 2>&1); status=$?; }
# The checker's summary line is printed either way; only problems count.
check "deploy/k8s builds with kubectl kustomize and its objects check out" $status \
  "$(grep -v ' objects checked, 0 problems$' <<<"$out")"

# --- Dockerfile ---------------------------------------------------------
problems=""
for src in $(awk '$1 == "COPY" && $2 !~ /^--from=/ {print $2}' deploy/docker/Dockerfile); do
  if [ -z "$(git ls-files -- "$src" | head -1)" ]; then
    problems+="COPY $src: no such file in the tree"$'\n'
  fi
  while read -r pattern; do
    [ -z "$pattern" ] && continue
    # shellcheck disable=SC2053  # the pattern is meant to match as a glob
    if [[ "$src" == ${pattern%/} || "$src" == ${pattern%/}/* ]]; then
      problems+="COPY $src: left out by .dockerignore ($pattern)"$'\n'
    fi
  done < <(grep -v '^#' .dockerignore)
done
grep -qx 'build\*/' .dockerignore || problems+=".dockerignore does not leave out the build trees (build*/)"$'\n'
check "the Dockerfile copies only files in the tree that reach the build context" 0 "${problems%$'\n'}"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
