#!/usr/bin/env bash
# The last commit cloned twice, at paths of different lengths, and packaged
# in each clone by make package and by make deb (dpkg-buildpackage on
# debian/) under another umask, time zone and locale: the two packages of
# each kind are the same byte for byte. It tests the committed state, not
# the work tree.
# usage: reproducible_test.sh SOURCE-DIR [JOBS]
. "$(dirname "$0")/common.sh"
source=$1 jobs=${2:-2}
require_tool git git
require_tool dpkg-deb dpkg
commit=$(git -C "$source" rev-parse --verify HEAD^{commit}) || fail "$source is no git checkout"

package_in() {   # package_in CLONE UMASK TZ LOCALE: prints the two .deb files made there
  local clone=$1
  git clone -q --no-hardlinks "$source" "$clone" && git -C "$clone" checkout -q --detach "$commit" \
    || fail "cannot clone $commit of $source into $clone"
  (cd "$clone" && umask "$2" && env -u SOURCE_DATE_EPOCH TZ="$3" LC_ALL="$4" \
     DEB_BUILD_OPTIONS="parallel=$jobs" sh -c "make package JOBS=$jobs && make deb") \
    >"$clone.log" 2>&1 || fail "make package and make deb in $clone:"$'\n'"$(tail -n 30 "$clone.log")"
  local debs=("$clone"/build/*.deb) sourced=("$clone"/build-deb/vaultrax_*.deb)
  [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "make package in $clone made no single .deb: ${debs[*]}"
  [ ${#sourced[@]} = 1 ] && [ -f "${sourced[0]}" ] || fail "make deb in $clone made no single vaultrax .deb: ${sourced[*]}"
  echo "${debs[0]} ${sourced[0]}"
}
read -r first first_deb < <(package_in "$scratch/a/vaultrax" 022 UTC C)
read -r second second_deb < <(package_in "$scratch/another/longer/path/to-a-second-clone" 002 America/New_York C.UTF-8)
[ -n "$second_deb" ] || fail "no packages from the second clone"

same() {   # same KIND DEB DEB
  cmp -s "$2" "$3" && return
  # Say where they part: the archive's members (modes and times too), the
  # file lists, the files.
  local side deb
  for side in 2 3; do
    deb=${!side}
    mkdir "$scratch/$1-$side" && (cd "$scratch/$1-$side" && ar x "$deb" && dpkg-deb -R "$deb" tree)
    { ar tv "$deb"; dpkg-deb -c "$deb"; } >"$scratch/$1-$side.list"
  done
  fail "two $1 packages of $commit differ:"$'\n'"$(cmp "$2" "$3")"$'\n'"$(
    diff "$scratch/$1-2.list" "$scratch/$1-3.list"; diff -r "$scratch/$1-2" "$scratch/$1-3")"
}
same "make package" "$first" "$second"
same "make deb" "$first_deb" "$second_deb"
echo "two clones of $commit packaged alike: $(basename "$first"), $(sha256sum <"$first" | cut -c1-16);" \
     "debian/: $(basename "$first_deb"), $(sha256sum <"$first_deb" | cut -c1-16)"
