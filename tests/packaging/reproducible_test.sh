#!/usr/bin/env bash
# The last commit cloned twice, at paths of different lengths, and packaged
# in each clone by make package under another umask, time zone and locale:
# the two .deb files are the same byte for byte. It tests the committed
# state, not the work tree.
# usage: reproducible_test.sh SOURCE-DIR [JOBS]
. "$(dirname "$0")/common.sh"
source=$1 jobs=${2:-2}
require_tool git git
require_tool dpkg-deb dpkg
commit=$(git -C "$source" rev-parse --verify HEAD^{commit}) || fail "$source is no git checkout"

package_in() {   # package_in CLONE UMASK TZ LOCALE: prints the .deb made there
  local clone=$1
  git clone -q --no-hardlinks "$source" "$clone" && git -C "$clone" checkout -q --detach "$commit" \
    || fail "cannot clone $commit of $source into $clone"
  (cd "$clone" && umask "$2" && env -u SOURCE_DATE_EPOCH TZ="$3" LC_ALL="$4" make package JOBS="$jobs") \
    >"$clone.log" 2>&1 || fail "make package in $clone:"$'\n'"$(tail -n 30 "$clone.log")"
  local debs=("$clone"/build/*.deb)
  [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "make package in $clone made no single .deb: ${debs[*]}"
  echo "${debs[0]}"
}
first=$(package_in "$scratch/a/vaultrax" 022 UTC C)
second=$(package_in "$scratch/another/longer/path/to-a-second-clone" 002 America/New_York C.UTF-8)

if ! cmp -s "$first" "$second"; then
  # Say where they part: the archive's members (modes and times too), the
  # file lists, the files.
  for side in first second; do
    deb=${!side}
    mkdir "$scratch/$side" && (cd "$scratch/$side" && ar x "$deb" && dpkg-deb -R "$deb" tree)
    { ar tv "$deb"; dpkg-deb -c "$deb"; } >"$scratch/$side.list"
  done
  fail "two packages of $commit differ:"$'\n'"$(cmp "$first" "$second")"$'\n'"$(
    diff "$scratch/first.list" "$scratch/second.list"; diff -r "$scratch/first" "$scratch/second")"
fi
echo "two clones of $commit packaged alike: $(basename "$first"), $(sha256sum <"$first" | cut -c1-16)"
