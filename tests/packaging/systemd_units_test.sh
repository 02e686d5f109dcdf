#!/usr/bin/env bash
# The systemd units as the packages install them (packaging/systemd_files.cmake
# into a scratch root, with the built program and man page): a game enabled
# by its directory's escaped name enables its recovery too, every unit
# passes systemd-analyze verify on that tree, the night and the recovery
# score at most 2.0 in systemd-analyze security, the night has no Restart=
# and recovers and reports on failure, the option file check reads a /DP
# line as the program does, and the report of a failure goes by sendmail or,
# without one, into the journal at priority 2.
# Skipped where systemd is not installed.
# usage: systemd_units_test.sh SOURCE-DIR BUILD-DIR
. "$(dirname "$0")/common.sh"
source=$1 build=$2
if ! command -v systemd-analyze >/dev/null || ! command -v systemctl >/dev/null; then
  echo "SKIP: systemd-analyze or systemctl is not installed (Debian package systemd)"
  exit 77
fi
root="$scratch/root"
units="$root/lib/systemd/system"
mkdir -p "$root/usr/games" "$root/usr/share/man/man6" "$root/etc/vaultrax"
cmake -DROOT="$root" -DSOURCE="$source" -P "$source/packaging/systemd_files.cmake" \
  || fail "packaging/systemd_files.cmake"
cp "$build/vaultrax" "$root/usr/games/"
cp "$build/doc/vaultrax.6" "$root/usr/share/man/man6/"
# The manager's own units (sysinit.target and the rest), which verify loads.
cp -an /lib/systemd/system/. "$units/" 2>/dev/null || true

game=$(systemd-escape --path /srv/bbs/tw)
[ "$game" = srv-bbs-tw ] || fail "systemd-escape --path /srv/bbs/tw gives $game"
night="vaultrax@$game.service"

# The README's two commands, the second one offline.
cp "$source/examples/example.opt" "$root/etc/vaultrax/$game.opt"
said=$(systemctl --root="$root" enable "vaultrax@$game.timer" 2>&1) || fail "systemctl enable:"$'\n'"$said"
for link in timers.target.wants/vaultrax@$game.timer multi-user.target.wants/vaultrax-recover@$game.service; do
  [ -L "$root/etc/systemd/system/$link" ] || fail "enabling the timer made no $link:"$'\n'"$said"
done

for unit in "vaultrax@.service" "vaultrax-recover@.service"; do
  config=$(cat "$units/$unit" "$units/$unit.d/sandbox.conf")
  grep -qx 'WorkingDirectory=%f' <<<"$config" && grep -qx 'ReadWritePaths=%f' <<<"$config" \
    && grep -qx 'RequiresMountsFor=%f' <<<"$config" || fail "$unit does not run in, write and wait for %f"
  grep -qx 'User=bbs' <<<"$config" || fail "$unit does not run as bbs"
  grep -q '^Restart=' <<<"$config" && fail "$unit restarts: a second night would roll again"
done
grep -qx 'ExecStart=/usr/games/vaultrax --once-a-day @/etc/vaultrax/%i.opt' "$units/vaultrax@.service" \
  || fail "the night does not run once a day with /etc/vaultrax/%i.opt"
grep -qx 'OnFailure=vaultrax-recover@%i.service vaultrax-notify@%n.service' "$units/vaultrax@.service" \
  || fail "a failed night is not recovered and reported"
grep -qx 'ExecStart=/usr/games/vaultrax --recover @/etc/vaultrax/%i.opt' "$units/vaultrax-recover@.service" \
  || fail "the recovery does not run vaultrax --recover"
grep -qx 'Before=systemd-user-sessions.service vaultrax@%i.service' "$units/vaultrax-recover@.service" \
  || fail "the recovery does not come before logins and the night"
grep -q '^OnFailure=vaultrax-recover' "$units/vaultrax-recover@.service" && fail "the recovery recovers itself"
grep -qx 'Also=vaultrax-recover@%i.service' "$units/vaultrax@.timer" || fail "the timer does not enable the recovery"

out=$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" "$night" "vaultrax@$game.timer" \
        "vaultrax-recover@$game.service" "vaultrax-notify@$night.service" \
        "vaultrax-notify@vaultrax-recover@$game.service.service" 2>&1) \
  || fail "systemd-analyze verify:"$'\n'"$out"
[ -z "$out" ] || fail "systemd-analyze verify warns:"$'\n'"$out"

# The option file's check, as the unit runs it, on a table of files: refused
# where the program would read a /DP, passed where it would not.
check="$root/usr/libexec/vaultrax/check-options"
while IFS='|' read -r verdict bytes; do
  printf -- "$bytes" >"$scratch/tw.opt"
  set +e
  said=$("$check" "$scratch/tw.opt" /srv/bbs/tw 2>&1)
  status=$?
  set -e
  case $verdict in
    refused) [ $status != 0 ] && [[ $said == *"/DP"*"/srv/bbs/tw"* ]] \
               || fail "the option file '$bytes' is not refused (exit $status): $said" ;;
    passes) [ $status = 0 ] && [ -z "$said" ] || fail "the option file '$bytes' is refused: $said" ;;
  esac
done <<'FILES'
refused|/LOG\r\n/DP:/srv/games/g3\r\n
refused|/dp:/srv/games/g3\n
refused|-Dp:/srv/games/g3
refused|\t /DP:/srv/games/g3 \r\n
refused|/DP
refused|\357\273\277/DP:/srv/games/g3\r\n
refused|/LOG\r/DP:/srv/games/g3\r
passes|/DP :/x\n
passes|//DP:/x\n
passes|#/DP:/srv/games/g3\n;/DP:/srv/games/g3\n
passes|/DPX:1\n/DAY:6\n
passes|/LOG\r\n\032/DP:/srv/games/g3\r\n
passes|/LOG \357\273\277/DP:/x\n
FILES
said=$("$check" "$source/examples/example.opt" /srv/bbs/tw 2>&1) || fail "the example option file is refused: $said"
said=$("$check" "$scratch/missing.opt" /srv/bbs/tw 2>&1) || fail "a missing option file is refused by the check: $said"

# The report of a failed night: journalctl and sendmail stand-ins on PATH,
# the invocation systemd hands to an OnFailure= unit.
stubs="$scratch/stubs"
mkdir "$stubs"
cat >"$stubs/journalctl" <<'STUB'
#!/bin/sh
echo "journalctl $*" >>"$STUB_LOG"
echo "vaultrax[42]: vaultrax: /srv/bbs/tw/TWUSER.DAT: Input/output error"
STUB
cat >"$stubs/sendmail" <<'STUB'
#!/bin/sh
echo "sendmail $*" >>"$STUB_LOG"
cat >"$STUB_MAIL"
STUB
printf '#!/bin/sh\necho demo\n' >"$stubs/hostname"
chmod +x "$stubs"/*
export STUB_LOG="$scratch/calls" STUB_MAIL="$scratch/mail"
notify="$root/usr/libexec/vaultrax/notify"
MONITOR_INVOCATION_ID=0123abcd MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_STATUS=5 MAILTO=sysop@example.org \
  PATH="$stubs:$PATH" "$notify" "$night" >"$scratch/out" 2>&1 || fail "notify exits $?: $(cat "$scratch/out")"
grep -q '_SYSTEMD_INVOCATION_ID=0123abcd + INVOCATION_ID=0123abcd' "$STUB_LOG" \
  || fail "notify does not read the failed invocation's lines: $(cat "$STUB_LOG")"
grep -qx 'To: sysop@example.org' "$STUB_MAIL" \
  && grep -qx "Subject: $night on demo failed (exit-code, status 5)" "$STUB_MAIL" \
  && grep -q 'TWUSER.DAT: Input/output error' "$STUB_MAIL" || fail "the mail:"$'\n'"$(cat "$STUB_MAIL")"
[ ! -s "$scratch/out" ] || fail "notify printed beside the mail: $(cat "$scratch/out")"
# Without sendmail: each line at priority 2 on standard output, which the
# unit's journal takes as the priority.
rm "$stubs/sendmail"
if [ -x /usr/sbin/sendmail ] || [ -x /usr/lib/sendmail ]; then
  echo "(a sendmail is installed here: the report without one is not tried)"
else
  bare="$scratch/bare"
  mkdir "$bare"
  for tool in sh sed printf cat; do ln -s "$(command -v "$tool")" "$bare/$tool"; done
  MONITOR_INVOCATION_ID=0123abcd PATH="$stubs:$bare" "$notify" "$night" >"$scratch/out" 2>&1 \
    || fail "notify without sendmail exits $?: $(cat "$scratch/out")"
  [ "$(grep -vc '^<2>' "$scratch/out")" = 0 ] && grep -q "^<2>$night on demo failed" "$scratch/out" \
    && grep -q '^<2>.*Input/output error' "$scratch/out" || fail "notify without sendmail:"$'\n'"$(cat "$scratch/out")"
fi

# The exposure score of the night and the recovery, with their sandbox.
if ! systemd-analyze security --help 2>&1 | grep -- '--offline' >/dev/null; then
  echo "the units verify clean; the check, the report and the enabling work"
  echo "SKIP: this systemd-analyze cannot score unit files offline (systemd 250 or later can)"
  exit 77
fi
for service in "$night" "vaultrax-recover@$game.service"; do
  report=$(systemd-analyze security --offline=yes --root="$root" "$service" 2>&1) \
    || fail "systemd-analyze security $service:"$'\n'"$report"
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$report")
  [ -n "$score" ] || fail "no exposure level for $service:"$'\n'"$report"
  awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' \
    || fail "$service scores $score, above 2.0:"$'\n'"$(grep '✗' <<<"$report")"
  echo "$service: exposure $score"
done
echo "the units verify clean and score at most 2.0; the check, the report and the enabling work"
