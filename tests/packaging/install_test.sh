#!/usr/bin/env bash
# make install's tree: DESTDIR and the prefix honoured, exactly the program
# (in games/, as Debian keeps it), its man page in section 6, its bash
# completion where bash-completion looks below the prefix, the README, the
# license and the examples (the cron line, the door's start script, the
# example option file and the logrotate example); nothing in /etc, and no
# systemd unit (they start /usr/games/vaultrax: the packages' alone).
# usage: install_test.sh BUILD-DIR VERSION
. "$(dirname "$0")/common.sh"
build=$1 version=$2
root="$scratch/root"
DESTDIR="$root" cmake --install "$build" --prefix /opt/vaultrax >"$scratch/install.log" 2>&1 \
  || fail "cmake --install failed:"$'\n'"$(cat "$scratch/install.log")"

files=$(cd "$root" && find . -type f | sort)
want="./opt/vaultrax/games/vaultrax
./opt/vaultrax/share/bash-completion/completions/vaultrax
./opt/vaultrax/share/doc/vaultrax/LICENSE
./opt/vaultrax/share/doc/vaultrax/README.md
./opt/vaultrax/share/doc/vaultrax/examples/example.opt
./opt/vaultrax/share/doc/vaultrax/examples/vaultrax-door
./opt/vaultrax/share/doc/vaultrax/examples/vaultrax.cron
./opt/vaultrax/share/doc/vaultrax/examples/vaultrax.logrotate
./opt/vaultrax/share/man/man6/vaultrax.6"
[ "$files" = "$want" ] || fail "installed files:"$'\n'"$files"$'\n'"want:"$'\n'"$want"

[ -x "$root/opt/vaultrax/games/vaultrax" ] || fail "games/vaultrax is not executable"
cmp -s "$build/vaultrax" "$root/opt/vaultrax/games/vaultrax" || fail "games/vaultrax differs from the built program"
grep -q "^\.TH VAULTRAX 6 .*\"vaultrax $version\"" "$root/opt/vaultrax/share/man/man6/vaultrax.6" \
  || fail "the installed man page does not carry section 6 and version $version"
echo "install tree complete under DESTDIR and prefix /opt/vaultrax"
