#!/usr/bin/env bash
# Checks the Debian package that make_package.sh made: its name and version (the project's, and
# the latest changelog entry's), its dependencies (Debian's Qt 6 runtime and platform plugins,
# socat), its contents (the program, the command, its manual page, the copyright file and the
# changelog, the virtual pair's service naming the package's paths, with its configuration as a
# conffile, no register driver), and its maintainer scripts (the package's folder written in,
# nothing taken from the environment).
#     check_package.sh <package folder> <project version>
set -euo pipefail
out=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

debs=("$out"/kovrelutil_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $out: ${debs[*]}"
deb=${debs[0]}
[ "$(basename "$deb")" = "kovrelutil_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is named $deb"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb --field "$deb" Version)"

dpkg-deb --info "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
for p in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6network6 libqt6xml6 qt6-qpa-plugins socat; do
    [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
done

contents=$(dpkg-deb --contents "$deb")
for f in ./usr/lib/kovrelutil/KovrelUtil ./usr/lib/kovrelutil/KovrelRelayHost \
         "./usr/bin/kovrelutil -> ../lib/kovrelutil/KovrelUtil" ./usr/share/man/man1/kovrelutil.1.gz \
         ./usr/share/doc/kovrelutil/copyright ./usr/share/doc/kovrelutil/changelog.gz \
         ./usr/share/applications/kovrelutil.desktop ./usr/share/icons/hicolor/64x64/apps/kovrelutil.png \
         ./usr/share/kovrelutil/autostart/kovrelutil.desktop \
         ./usr/lib/systemd/system/kovrel-pair.service ./etc/kovrelutil/pair.conf; do
    grep -qF -- "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -qE '^-rwxr-xr-x .* \./usr/lib/kovrelutil/kovrel-pair$' <<<"$contents" || fail "the package lacks the pair's script"
! grep -q vexa <<<"$contents" || fail "the package holds a register driver"

root=$work/root
dpkg-deb --extract "$deb" "$root"
doc=$root/usr/share/doc/kovrelutil
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
    || fail "the changelog's latest entry is not $version"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not machine-readable"
# The package keeps /usr paths: the unit runs /usr's script, which reads /etc's configuration.
unit=$root/usr/lib/systemd/system/kovrel-pair.service
grep -qx 'ExecStart=/usr/lib/kovrelutil/kovrel-pair' "$unit" || fail "the unit runs: $(grep ^ExecStart= "$unit")"
grep -qxF 'config=${1:-/etc/kovrelutil/pair.conf}' "$root/usr/lib/kovrelutil/kovrel-pair" \
    || fail "the pair's script does not read /etc/kovrelutil/pair.conf"

control=$work/control
dpkg-deb --control "$deb" "$control"
[ "$(cat "$control/conffiles")" = /etc/kovrelutil/pair.conf ] || fail "conffiles: $(cat "$control/conffiles")"
for script in postinst prerm postrm; do
    [ -x "$control/$script" ] || fail "the package lacks $script"
    sh -n "$control/$script" || fail "$script does not parse"
    ! grep -nE '@[A-Z_]+@|KOVREL_' "$control/$script" || fail "$script has a placeholder or reads the environment"
done
grep -qx 'folder="/usr/lib/kovrelutil"' "$control/prerm" || fail "the prerm does not name the program's folder"
echo "package, its contents and its scripts: ok"
