#!/usr/bin/env bash
# The scheduling examples pass systemd-analyze verify (where systemd is
# installed), with the real program in ExecStart and the built man page.
# usage: systemd_units_test.sh EXAMPLES-DIR MAN-PAGE
. "$(dirname "$0")/common.sh"
examples=$1 page=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi
grep -qx 'Type=oneshot' "$examples/vaultrax.service" || fail "the service is not Type=oneshot"
grep -qx 'Persistent=true' "$examples/vaultrax.timer" || fail "the timer is not Persistent=true"
grep -q '^ExecStart=/usr/games/vaultrax ' "$examples/vaultrax.service" || fail "ExecStart does not start /usr/games/vaultrax"

# verify checks that ExecStart's program exists and that Documentation=
# names a page man can find: give it both.
mkdir -p "$scratch/units" "$scratch/man/man1"
cp "$page" "$scratch/man/man1/vaultrax.1"
sed 's|^ExecStart=/usr/games/vaultrax |ExecStart=/bin/true |' "$examples/vaultrax.service" > "$scratch/units/vaultrax.service"
cp "$examples/vaultrax.timer" "$scratch/units/"
man_option=()
command -v man >/dev/null || man_option=(--man=no)
out=$(cd "$scratch/units" && MANPATH="$scratch/man" systemd-analyze verify "${man_option[@]}" \
        vaultrax.service vaultrax.timer 2>&1) || fail "systemd-analyze verify:"$'\n'"$out"
[ -z "$out" ] || fail "systemd-analyze verify warns:"$'\n'"$out"
echo "vaultrax.service and vaultrax.timer verify clean"
