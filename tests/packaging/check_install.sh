#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a till gets: the files in their
# folders (the virtual pair's service among them), valid desktop entries, a PNG icon, no
# register driver, and a program that starts from the installed command (its version, then a
# window that a second launch finds).
#     check_install.sh <build folder> <driver library to put beside the installed program>
set -euo pipefail
build=$1
driver=$2

prefix=$(mktemp -d)
pid=
cleanup() {
    # Ended in order, so that its lock and socket in the user's folder go with it.
    if [ -n "$pid" ]; then
        "$prefix/bin/kovrelutil" --quit >/dev/null 2>&1 || kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in lib/kovrelutil/KovrelUtil share/applications/kovrelutil.desktop \
         share/icons/hicolor/64x64/apps/kovrelutil.png share/kovrelutil/autostart/kovrelutil.desktop \
         lib/kovrelutil/kovrel-pair lib/systemd/system/kovrel-pair.service etc/kovrelutil/pair.conf; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/lib/kovrelutil/kovrel-pair" ] || fail "the pair's script is not executable"
[ "$(readlink "$prefix/bin/kovrelutil")" = ../lib/kovrelutil/KovrelUtil ] || fail "bin/kovrelutil is not the link"
[ -z "$(find "$prefix" -name '*vexa*')" ] || fail "a register driver is installed"
[ "$(head -c 8 "$prefix/share/icons/hicolor/64x64/apps/kovrelutil.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
    || fail "the icon is not a PNG"

# The pair's unit and script name the prefix's own files.
unit=$prefix/lib/systemd/system/kovrel-pair.service
for line in "ExecStartPre=$prefix/lib/kovrelutil/kovrel-pair --clear" "ExecStart=$prefix/lib/kovrelutil/kovrel-pair"; do
    grep -qxF "$line" "$unit" || fail "the unit lacks $line: $(grep ^Exec "$unit")"
done
# A setting it does not know ends it at reading, before it acts: the message names the file read.
config=$prefix/etc/kovrelutil/pair.conf
echo CHECK=1 >>"$config"
pair=$("$prefix/lib/kovrelutil/kovrel-pair" --clear 2>&1) && fail "the pair's script took an unknown setting"
[ "$pair" = "kovrel-pair: $config: unknown setting CHECK" ] \
    || fail "the pair's script does not read $config: $pair"

desktop-file-validate "$prefix/share/applications/kovrelutil.desktop" \
                      "$prefix/share/kovrelutil/autostart/kovrelutil.desktop"
grep -qx 'Exec=kovrelutil --start --minimized' "$prefix/share/kovrelutil/autostart/kovrelutil.desktop" \
    || fail "the autostart entry does not start the relay minimized"

# The installed command, with a store of this check's own (its one-copy names derive from it).
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$prefix/config
version=$("$prefix/bin/kovrelutil" --version)
[ "$version" = "Утилита конфигурации Kovrel-5 1.0" ] || fail "--version says: $version"

# With the driver beside it, as the README says, the program comes up and answers --status;
# a second launch finds it and ends.
cp "$driver" "$prefix/lib/kovrelutil/"
"$prefix/bin/kovrelutil" --minimized 2>/dev/null &
pid=$!
for _ in $(seq 600); do
    "$prefix/bin/kovrelutil" --status >/dev/null 2>&1 && break
    kill -0 "$pid" 2>/dev/null || fail "the installed program ended at start-up"
    sleep 0.1
done
second=$(timeout 120 "$prefix/bin/kovrelutil" 2>&1) || fail "second launch: $second"
[[ "$second" == *"Программа уже запущена: показано её окно."* ]] || fail "second launch says: $second"
kill -0 "$pid" || fail "the installed program is gone"
echo "installed program, desktop entries and icon: ok"
