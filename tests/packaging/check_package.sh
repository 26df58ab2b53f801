#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its dependencies (Debian's Qt 6 runtime and
# platform plugins, socat) and its contents (the program, the command, the virtual pair's
# service with its configuration as a conffile and the scripts that enable it, no register
# driver).
#     check_package.sh <build folder>
set -euo pipefail
build=$1

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(echo "$out"/kovrelutil_*.deb)
[ -f "$deb" ] || fail "no package in $out"

dpkg-deb --info "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
for p in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6network6 libqt6xml6 qt6-qpa-plugins socat; do
    [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
done

contents=$(dpkg-deb --contents "$deb")
for f in ./usr/lib/kovrelutil/KovrelUtil "./usr/bin/kovrelutil -> ../lib/kovrelutil/KovrelUtil" \
         ./usr/share/applications/kovrelutil.desktop ./usr/share/icons/hicolor/64x64/apps/kovrelutil.png \
         ./usr/share/kovrelutil/autostart/kovrelutil.desktop \
         ./usr/lib/systemd/system/kovrel-pair.service ./etc/kovrelutil/pair.conf; do
    grep -qF -- "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -qE '^-rwxr-xr-x .* \./usr/lib/kovrelutil/kovrel-pair$' <<<"$contents" || fail "the package lacks the pair's script"

control=$out/control
dpkg-deb --control "$deb" "$control"
[ "$(cat "$control/conffiles")" = /etc/kovrelutil/pair.conf ] || fail "conffiles: $(cat "$control/conffiles")"
for script in postinst prerm postrm; do
    [ -x "$control/$script" ] || fail "the package lacks $script"
    sh -n "$control/$script" || fail "$script does not parse"
done
! grep -q vexa <<<"$contents" || fail "the package holds a register driver"
echo "package and its dependencies: ok"
