#!/usr/bin/env bash
# The .deb packages pass lintian with no error and no warning (tags that are
# justified are overridden, with the reason, in packaging/debian/).
# Usage: deb_lintian_test.sh DEBS_DIR
set -euo pipefail
debs=$1
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (scripts/install-deps package installs it)"
  exit 77
fi
shopt -s nullglob
packages=("$debs"/*.deb)
[ ${#packages[@]} -eq 3 ] || { echo "FAIL: expected 3 packages in $debs, found ${#packages[@]}" >&2; exit 1; }
# lintian warns when it runs as root, which CI does; that line is no finding.
status=0
out=$(lintian --fail-on error,warning --tag-display-limit 0 "${packages[@]}" 2>&1) || status=$?
grep -v "^running with root privileges" <<<"$out" || true
[ $status -eq 0 ] || { echo "FAIL: lintian found errors or warnings (above)" >&2; exit 1; }
echo "PASS: lintian: no errors, no warnings"
