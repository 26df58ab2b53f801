#!/usr/bin/env bash
# Judges the package that make_package.sh made with Debian's own tool: lintian reports no error
# and no warning (its notes are shown, not counted).
#     check_lintian.sh <package folder>
# Exits 77 (skipped) where lintian is missing.
set -euo pipefail
out=$1

if ! command -v lintian >/dev/null; then
    echo "SKIP: no lintian here (Debian package lintian, which scripts/deps installs): the package is not judged"
    exit 77
fi
debs=("$out"/kovrelutil_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: not one package in $out" >&2; exit 1; }

status=0
report=$(lintian --display-info --fail-on error,warning "${debs[0]}" 2>&1) || status=$?
echo "$report"
if [ "$status" -ne 0 ] || grep -qE '^[EW]: ' <<<"$report"; then
    echo "FAIL: lintian reports errors or warnings (exit status $status)" >&2
    exit 1
fi
echo "lintian: no error, no warning"
