#!/usr/bin/env bash
# The operator's files of the examples, used as an operator uses them: the
# example option file (the package's /etc/vaultrax/example.opt) read by the
# program from a game's directory, as the units start it; the logrotate
# example checked by logrotate -d and then run on a copy of a board, where it
# keeps the old log whole and makes the new one as the night would; the
# cron lines and the door's start script run with a stand-in program.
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

# The cron example's lines run as cron runs them (sh -c), the program a
# stand-in that logs its words and ends the night with NIGHT_STATUS: the
# night is followed by --recover only when a signal ended it, and the line
# keeps the night's status.
stub="$scratch/vaultrax-stub"
cat >"$stub" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
case $* in *--recover*) exit 0 ;; esac
exit "$NIGHT_STATUS"
STUB
chmod +x "$stub"
export STUB_LOG="$scratch/calls"
cron="$examples/vaultrax.cron"
grep -qx 'MAILTO=root' "$cron" || fail "the cron example sets no MAILTO"
nightly=$(grep -E '^[0-9]' "$cron") reboot=$(grep '^@reboot' "$cron")
[ "$(wc -l <<<"$nightly")" = 1 ] && [ -n "$reboot" ] || fail "the cron example has no nightly and @reboot line"
as_cron() {   # as_cron LINE: its command, after the time and the user
  local command
  local fields='[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+'
  [[ $1 == @* ]] && fields='@[^ ]+'
  command=$(sed -E "s/^$fields +[^ ]+ +//" <<<"$1")
  command=${command//\/usr\/games\/vaultrax/$stub} command=${command//\/srv\/bbs\/tw/$game}
  sh -c "$command"
}
for night in 0 1 137 143; do
  : >"$STUB_LOG"
  set +e
  NIGHT_STATUS=$night as_cron "$nightly"
  status=$?
  set -e
  [ $status = $night ] || fail "the nightly line exits $status after a night of status $night"
  first=$(head -n 1 "$STUB_LOG") calls=$(wc -l <"$STUB_LOG")
  [[ $first == *--once-a-day*/LOG* ]] || fail "the nightly line runs: $first"
  if [ $night -gt 128 ]; then
    [ $calls = 2 ] && [[ $(tail -n 1 "$STUB_LOG") == *--recover* ]] \
      || fail "a night of status $night is not followed by --recover:"$'\n'"$(cat "$STUB_LOG")"
  else
    [ $calls = 1 ] || fail "a night of status $night is followed by:"$'\n'"$(cat "$STUB_LOG")"
  fi
done
: >"$STUB_LOG"
NIGHT_STATUS=0 as_cron "$reboot" || fail "the @reboot line fails"
[[ $(cat "$STUB_LOG") == *--recover* ]] || fail "the @reboot line runs: $(cat "$STUB_LOG")"

# The door's start script starts the game only where the recovery exits 0,
# in the game's directory, with the option file.
door="$examples/vaultrax-door"
for recovery in 0 1 9; do
  : >"$STUB_LOG"
  rm -f "$game/played"
  printf '#!/bin/sh\necho "$*" >>"$STUB_LOG"\nexit %s\n' $recovery >"$stub"
  set +e
  said=$(VAULTRAX="$stub" sh "$door" "$game" /etc/vaultrax/srv-bbs-tw.opt sh -c 'pwd >played' 2>&1)
  status=$?
  set -e
  [ "$(cat "$STUB_LOG")" = "--quiet --recover @/etc/vaultrax/srv-bbs-tw.opt" ] \
    || fail "the door script runs: $(cat "$STUB_LOG")"
  if [ $recovery = 0 ]; then
    [ $status = 0 ] && [ "$(cat "$game/played" 2>/dev/null)" = "$game" ] \
      || fail "the door script does not start the game in $game after a recovery of 0 (exit $status): $said"
  else
    [ $status != 0 ] && [ ! -e "$game/played" ] && [[ $said == *"exits $recovery"* ]] \
      || fail "the door script starts the game, or says nothing, after a recovery of $recovery (exit $status): $said"
  fi
done
echo "the example option file reads clean; logrotate keeps each night whole and makes a 0660 log;"
echo "the cron lines recover after a signal, and the door script starts no game that the recovery refuses"
