#!/usr/bin/env bash
# make install's tree: DESTDIR and the prefix honoured, exactly the program,
# its man page, the README, the license and the scheduling examples.
# usage: install_test.sh BUILD-DIR VERSION
. "$(dirname "$0")/common.sh"
build=$1 version=$2
root="$scratch/root"
DESTDIR="$root" cmake --install "$build" --prefix /opt/vaultrax >"$scratch/install.log" 2>&1 \
  || fail "cmake --install failed:"$'\n'"$(cat "$scratch/install.log")"

files=$(cd "$root" && find . -type f | sort)
want="./opt/vaultrax/bin/vaultrax
./opt/vaultrax/share/doc/vaultrax/LICENSE
./opt/vaultrax/share/doc/vaultrax/README.md
./opt/vaultrax/share/doc/vaultrax/examples/vaultrax.cron
./opt/vaultrax/share/doc/vaultrax/examples/vaultrax.service
./opt/vaultrax/share/doc/vaultrax/examples/vaultrax.timer
./opt/vaultrax/share/man/man1/vaultrax.1"
[ "$files" = "$want" ] || fail "installed files:"$'\n'"$files"$'\n'"want:"$'\n'"$want"

[ -x "$root/opt/vaultrax/bin/vaultrax" ] || fail "bin/vaultrax is not executable"
cmp -s "$build/vaultrax" "$root/opt/vaultrax/bin/vaultrax" || fail "bin/vaultrax differs from the built program"
grep -q "^\.TH VAULTRAX 1 .*\"vaultrax $version\"" "$root/opt/vaultrax/share/man/man1/vaultrax.1" \
  || fail "the installed man page does not carry version $version"
echo "install tree complete under DESTDIR and prefix /opt/vaultrax"
