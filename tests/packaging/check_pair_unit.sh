#!/usr/bin/env bash
# Installs the build as the package lays it out (prefix /usr, into a temporary root) and checks
# the virtual pair's service there: the script, the unit and the configuration in their places,
# the unit accepted by systemd-analyze verify, restarting without a start limit, and enabling it
# for multi-user.target.
#     check_pair_unit.sh <build folder>
# Exits 77 (skipped) where systemd's tools are missing.
set -euo pipefail
build=$1

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
unit=$root/usr/lib/systemd/system/kovrel-pair.service
[ -x "$root/usr/lib/kovrelutil/kovrel-pair" ] || fail "the pair's script is not installed"
[ -f "$unit" ] || fail "the unit is not installed"
[ -f "$root/etc/kovrelutil/pair.conf" ] || fail "the configuration is not in /etc"
[ ! -e "$root/usr/etc" ] || fail "something is installed into /usr/etc"

for tool in systemd-analyze systemctl; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: no $tool here (Debian package systemd): the unit is not checked"
        exit 77
    fi
done

# verify loads the units the service depends on from the same root, and checks that its
# commands are there and its manual page is found (here, the one installed with it); it reports
# a misspelt or unparsable setting but still exits 0.
cp -rn /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
report=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "$unit" 2>&1) \
    || fail "systemd-analyze verify: $report"
[ -z "$report" ] || fail "systemd-analyze verify: $report"

# The last value of a setting in a section of the unit.
setting() {
    awk -v section="[$1]" -v key="$2=" '/^\[/ { inside = ($0 == section) }
        inside && index($0, key) == 1 { value = substr($0, length(key) + 1) } END { print value }' "$unit"
}
# The pair is made again whenever it ends, however often: systemd's default start limit (5
# starts in 10 s) would give up for good on a pair that fails for five seconds.
[ "$(setting Service Restart)" = always ] || fail "Restart=$(setting Service Restart)"
[ "$(setting Unit StartLimitIntervalSec)" = 0 ] \
    || fail "the unit has a start limit: StartLimitIntervalSec=$(setting Unit StartLimitIntervalSec)"

systemctl --root="$root" enable kovrel-pair.service >/dev/null 2>&1
wanted=$root/etc/systemd/system/multi-user.target.wants/kovrel-pair.service
[ "$(readlink "$wanted")" = /usr/lib/systemd/system/kovrel-pair.service ] || fail "enabling made no start at boot"
systemctl --root="$root" disable kovrel-pair.service >/dev/null 2>&1
[ ! -e "$wanted" ] && [ ! -L "$wanted" ] || fail "disabling left $wanted"
echo "the pair's unit, script and configuration: ok"
