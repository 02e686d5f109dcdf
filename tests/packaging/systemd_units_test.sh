#!/usr/bin/env bash
# The scheduling examples: the single-game units and the per-game templates
# pass systemd-analyze verify with the real program's path in ExecStart and
# the built man page, each service scores at most 2.0 in systemd-analyze
# security, and the cron line starts the installed program by its full path.
# Skipped where systemd is not installed.
# usage: systemd_units_test.sh EXAMPLES-DIR MAN-PAGE
. "$(dirname "$0")/common.sh"
examples=$1 page=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
services=(vaultrax.service vaultrax@.service)
for service in "${services[@]}"; do
  unit="$examples/$service"
  grep -qx 'Type=oneshot' "$unit" || fail "$service is not Type=oneshot"
  grep -q '^ExecStart=/usr/games/vaultrax ' "$unit" || fail "$service does not start /usr/games/vaultrax"
  grep -qx 'Documentation=man:vaultrax(6)' "$unit" || fail "$service does not name the page vaultrax(6)"
  grep -qx 'User=bbs' "$unit" && grep -qx 'Group=bbs' "$unit" || fail "$service has no User=bbs and Group=bbs"
done
grep -qx 'ExecStart=/usr/games/vaultrax @/etc/vaultrax/%i.opt' "$examples/vaultrax@.service" \
  || fail "vaultrax@.service does not read the options of /etc/vaultrax/%i.opt"
grep -qx 'ReadWritePaths=/srv/bbs/%i' "$examples/vaultrax@.service" \
  && grep -qx 'WorkingDirectory=/srv/bbs/%i' "$examples/vaultrax@.service" \
  || fail "vaultrax@.service does not run in and write the instance's game directory"

# The template's game directory is the instance's alone: its check refuses
# an option file that names one with DP, in each spelling the program takes
# as DP, and lets every other line pass (the example option file too).
check=$(sed -n 's/^ExecStartPre=\/bin\/sh -c //p' "$examples/vaultrax@.service")
[ -n "$check" ] || fail "vaultrax@.service has no ExecStartPre= check of its option file"
check=${check#\'} check=${check%\'}
check=${check//'$$'/'$'} check=${check//'%i'/tw} check=${check//'/etc/vaultrax/'/"$scratch/etc/"}
mkdir "$scratch/etc"
while IFS='|' read -r verdict line; do
  printf '/LOG\n%s\r\n' "$line" >"$scratch/etc/tw.opt"
  set +e
  said=$(sh -c "$check" 2>&1)
  status=$?
  set -e
  case $verdict in
    refused) [ $status != 0 ] && [[ $said == *"holds /DP"*"/srv/bbs/tw"* ]] \
               || fail "the option line '$line' is not refused (exit $status): $said" ;;
    passes) [ $status = 0 ] && [ -z "$said" ] || fail "the option line '$line' is refused: $said" ;;
  esac
done <<'LINES'
refused|/DP:/srv/games/g3
refused|/dp:/srv/games/g3
refused|-Dp:/srv/games/g3
refused|DP:/srv/games/g3
refused|	 /DP:/srv/games/g3
refused|/DP
passes|/DP :/x
passes|#/DP:/srv/games/g3
passes|;/DP:/srv/games/g3
passes|/DPX:1
passes|/DAY:6
LINES
cp "$examples/example.opt" "$scratch/etc/tw.opt"
said=$(sh -c "$check" 2>&1) || fail "the example option file is refused: $said"
for timer in vaultrax.timer vaultrax@.timer; do
  grep -qx 'Persistent=true' "$examples/$timer" || fail "$timer is not Persistent=true"
done
grep -qE '^[0-9*].* /usr/games/vaultrax --quiet ' "$examples/vaultrax.cron" \
  || fail "the cron line does not start /usr/games/vaultrax --quiet"

# verify checks that ExecStart's program exists and that Documentation=
# names a page man can find: give it both. A template is verified through
# an instance of it.
mkdir -p "$scratch/units" "$scratch/man/man6"
cp "$page" "$scratch/man/man6/vaultrax.6"
for unit in "${services[@]}" vaultrax.timer vaultrax@.timer; do
  sed 's|^ExecStart=/usr/games/vaultrax |ExecStart=/bin/true |' "$examples/$unit" > "$scratch/units/$unit"
done
man_option=()
command -v man >/dev/null || man_option=(--man=no)
out=$(cd "$scratch/units" && MANPATH="$scratch/man" systemd-analyze verify "${man_option[@]}" \
        vaultrax.service vaultrax.timer ./vaultrax@tw.service ./vaultrax@tw.timer 2>&1) \
  || fail "systemd-analyze verify:"$'\n'"$out"
[ -z "$out" ] || fail "systemd-analyze verify warns:"$'\n'"$out"

# The exposure score of each service, read without a running systemd.
if ! systemd-analyze security --help 2>&1 | grep -- '--offline' >/dev/null; then
  echo "vaultrax.service, vaultrax@.service and their timers verify clean"
  echo "SKIP: this systemd-analyze cannot score unit files offline (systemd 250 or later can)"
  exit 77
fi
for service in vaultrax.service vaultrax@tw.service; do
  report=$(cd "$scratch/units" && systemd-analyze security --offline=yes "./$service" 2>&1) \
    || fail "systemd-analyze security $service:"$'\n'"$report"
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$report")
  [ -n "$score" ] || fail "no exposure level for $service:"$'\n'"$report"
  awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' \
    || fail "$service scores $score, above 2.0:"$'\n'"$(grep '✗' <<<"$report")"
  echo "$service: exposure $score"
done
echo "vaultrax.service, vaultrax@.service and their timers verify clean and score at most 2.0"
