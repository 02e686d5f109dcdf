#!/usr/bin/env bash
# The maintainer scripts of both packages (packaging/maintainer/), run as
# dpkg runs them on removal and purge, with systemctl and deb-systemd-invoke
# stand-ins on PATH that log their calls: the games' instances that
# systemctl enabled are disabled on removal and nothing else is touched,
# the timers' stamps go on purge, an upgrade stops nothing; where systemd
# runs (a private /run in a mount namespace of its own, as root), the
# removal stops every game's timer, night and recovery and reloads systemd.
# usage: maintainer_scripts_test.sh SOURCE-DIR
. "$(dirname "$0")/common.sh"
source=$1
require_tool systemctl systemd
require_tool systemd-escape systemd
scripts="$source/packaging/maintainer"
stubs="$scratch/stubs"
mkdir "$stubs"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"$STUB_LOG"\n' "$tool" >"$stubs/$tool"
done
chmod +x "$stubs"/*
export STUB_LOG="$scratch/calls"
: >"$STUB_LOG"
real_systemctl=$(command -v systemctl)

# A root with the units installed and two games enabled by the real
# systemctl, beside another package's timer.
root="$scratch/root"
mkdir -p "$root/var/lib/systemd/timers" "$root/etc/systemd/system/timers.target.wants"
cmake -DROOT="$root" -DSOURCE="$source" -P "$source/packaging/systemd_files.cmake" || fail "systemd_files.cmake"
for dir in /srv/bbs/tw /srv/bbs/tw-2; do
  game=$(systemd-escape --path "$dir")
  "$real_systemctl" --root="$root" enable "vaultrax@$game.timer" >/dev/null 2>&1 || fail "enabling $game"
  touch "$root/var/lib/systemd/timers/stamp-vaultrax@$game.timer"
done
ln -s /lib/systemd/system/other.timer "$root/etc/systemd/system/timers.target.wants/other.timer"
touch "$root/var/lib/systemd/timers/stamp-other.timer"
links() { (cd "$root/etc/systemd/system" && find . -type l | sort); }
[ "$(links | grep -c vaultrax)" = 4 ] || fail "enabling two games made:"$'\n'"$(links)"

maintainer() {   # maintainer SCRIPT ARGUMENT...: as dpkg runs it
  local script=$1
  shift
  PATH="$stubs:$PATH" sh -e "$scripts/$script" "$@" || fail "$script $* exits $?"
}
DPKG_ROOT=$root maintainer prerm upgrade 1.1.0
DPKG_ROOT=$root maintainer postrm upgrade 1.1.0
[ "$(links | grep -c vaultrax)" = 4 ] || fail "an upgrade disabled:"$'\n'"$(links)"
DPKG_ROOT=$root maintainer prerm remove
DPKG_ROOT=$root maintainer postrm remove
[ "$(links)" = ./timers.target.wants/other.timer ] || fail "after the removal the links are:"$'\n'"$(links)"
[ -e "$root/var/lib/systemd/timers/stamp-vaultrax@srv-bbs-tw.timer" ] || fail "the removal took the timers' stamps"
DPKG_ROOT=$root maintainer postrm purge
[ "$(cd "$root/var/lib/systemd/timers" && ls)" = stamp-other.timer ] \
  || fail "after the purge the stamps are: $(ls "$root/var/lib/systemd/timers")"
# Another root is no running systemd: nothing is stopped or reloaded there.
[ ! -s "$STUB_LOG" ] || fail "the scripts on another root called:"$'\n'"$(cat "$STUB_LOG")"

# This machine's root, its systemd running: /run, /etc/systemd/system and
# /var/lib/systemd private to a mount namespace, which takes them when it
# ends however the test ends.
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the removal under a running systemd needs root for its mount namespace"
  exit 77
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "SKIP: no mount namespace can be made here (unshare --mount)"
  exit 77
fi
cat >"$scratch/running.sh" <<'INNER'
set -eu
for dir in /run /etc/systemd/system /var/lib/systemd; do mount -t tmpfs tmpfs "$dir"; done
mkdir -p /run/systemd/system /etc/systemd/system/timers.target.wants /var/lib/systemd/timers
ln -s /lib/systemd/system/vaultrax@.timer /etc/systemd/system/timers.target.wants/vaultrax@srv-bbs-tw.timer
touch /var/lib/systemd/timers/stamp-vaultrax@srv-bbs-tw.timer
export PATH="$STUBS:$PATH"
sh -e "$SCRIPTS/postinst" configure
sh -e "$SCRIPTS/prerm" upgrade 1.1.0
echo "-- remove" >>"$STUB_LOG"
sh -e "$SCRIPTS/prerm" remove
sh -e "$SCRIPTS/postrm" remove
[ -z "$(ls /etc/systemd/system/timers.target.wants)" ] || echo "left: $(ls /etc/systemd/system/timers.target.wants)"
sh -e "$SCRIPTS/postrm" purge
[ -z "$(ls /var/lib/systemd/timers)" ] || echo "left: $(ls /var/lib/systemd/timers)"
INNER
out=$(STUBS="$stubs" SCRIPTS="$scripts" unshare --mount --propagation private sh "$scratch/running.sh" 2>&1) \
  || fail "the scripts under a running systemd:"$'\n'"$out"
[ -z "$out" ] || fail "the scripts under a running systemd:"$'\n'"$out"
want="systemctl --system daemon-reload
-- remove
deb-systemd-invoke stop vaultrax@*.timer vaultrax@*.service vaultrax-recover@*.service
systemctl --system daemon-reload
systemctl --system daemon-reload"
[ "$(cat "$STUB_LOG")" = "$want" ] || fail "the calls:"$'\n'"$(cat "$STUB_LOG")"$'\n'"want:"$'\n'"$want"
echo "removal disables every game's instances and stops them, purge takes the stamps, an upgrade leaves them"
