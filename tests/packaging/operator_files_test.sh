#!/usr/bin/env bash
# The operator's files of the examples, used as an operator uses them: the
# example option file (the package's /etc/vaultrax/example.opt) read by the
# program from a game's directory, as the template unit starts it; the
# logrotate example checked by logrotate -d and then run on a copy of a
# board, where it keeps the old log whole and makes the new one as the night
# would.
# usage: operator_files_test.sh EXAMPLES-DIR BUILD-DIR
. "$(dirname "$0")/common.sh"
examples=$1 build=$2
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
[ -x "$logrotate" ] || fail "logrotate is not installed (Debian package logrotate; make test installs it)"

# The example option file, on a game of the game maker, as a dry run: it is
# read without a word on stderr and leaves every byte.
game="$scratch/srv/bbs/tw"
mkdir -p "$game"
"$build/tools/make_game" demo "$game" >/dev/null || fail "make_game demo failed"
sums() { (cd "$game" && find . -type f -exec sha256sum {} + | sort -k 2); }
before=$(sums)
set +e
(cd "$game" && "$build/vaultrax" --dry-run "@$examples/example.opt" >"$scratch/out" 2>"$scratch/err")
status=$?
set -e
[ $status = 0 ] || fail "a dry run with the example option file exits $status:"$'\n'"$(cat "$scratch/out" "$scratch/err")"
[ ! -s "$scratch/err" ] || fail "the example option file draws on stderr:"$'\n'"$(cat "$scratch/err")"
grep -q . "$scratch/out" || fail "a dry run with the example option file printed nothing"
[ "$(sums)" = "$before" ] || fail "the dry run changed the game"

# The logrotate example on a board in the scratch directory, with the user
# and group running the test in place of bbs (su only where logrotate may
# change its user).
conf="$scratch/vaultrax.logrotate"
user=$(id -un) group=$(id -gn)
sed -e "s|/srv/bbs/|$scratch/srv/bbs/|" -e "s/ bbs bbs\$/ $user $group/" "$examples/vaultrax.logrotate" >"$conf"
[ "$(id -u)" = 0 ] || sed -i '/^[[:space:]]*su /d' "$conf"
grep -q "create 0660 $user $group" "$conf" || fail "the logrotate example makes no 0660 log of bbs:bbs"
grep -qx $'\tdelaycompress' "$conf" || fail "the logrotate example compresses the log a running night may still write"
printf 'a night\r\n' >"$game/VLTRAX.LOG"
out=$("$logrotate" -d -s "$scratch/state" "$conf" 2>&1) || fail "logrotate -d:"$'\n'"$out"
grep -qi 'error' <<<"$out" && fail "logrotate -d reports an error:"$'\n'"$out"
grep -q "considering log $game/VLTRAX.LOG" <<<"$out" || fail "logrotate -d does not consider $game/VLTRAX.LOG:"$'\n'"$out"

for week in 1 2; do
  out=$("$logrotate" -f -s "$scratch/state" "$conf" 2>&1) || fail "logrotate -f (week $week):"$'\n'"$out"
  [ "$(stat -c '%a %U %G %s' "$game/VLTRAX.LOG")" = "660 $user $group 0" ] \
    || fail "the new log after week $week: $(stat -c '%a %U %G %s' "$game/VLTRAX.LOG")"
  printf 'night %s\r\n' "$week" >>"$game/VLTRAX.LOG"
done
# The newest rotated log stays plain (a night that met the rotation may
# still be writing it); the one before is compressed and whole.
[ "$(cat "$game/VLTRAX.LOG.1")" = $'night 1\r' ] || fail "VLTRAX.LOG.1: $(cat -A "$game/VLTRAX.LOG.1")"
[ "$(zcat "$game/VLTRAX.LOG.2.gz")" = $'a night\r' ] || fail "VLTRAX.LOG.2.gz: $(zcat "$game/VLTRAX.LOG.2.gz" | cat -A)"
echo "the example option file reads clean; logrotate keeps each night whole and makes a 0660 log"
