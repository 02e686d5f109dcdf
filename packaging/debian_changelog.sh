#!/usr/bin/env bash
# Writes debian/changelog, which is made, not kept: its one entry carries the
# version of the project() line of CMakeLists.txt and the time make package
# stamps its package with (SOURCE_DATE_EPOCH when set, else the last
# commit's, else CMakeLists.txt's), signed by debian/control's Maintainer.
# --stdout prints the entry instead. --check only compares the version of
# an existing debian/changelog with the project's (debian/rules runs it, so
# a stale one stops the build).
# usage: packaging/debian_changelog.sh [--stdout | --check]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(vaultrax VERSION \([0-9][0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "$0: no version in the project() line of $top/CMakeLists.txt" >&2; exit 1; }

if [ "${1-}" = --check ]; then
  changelog_version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
  if [ "$changelog_version" != "$version" ]; then
    echo "$0: debian/changelog is for $changelog_version, CMakeLists.txt for $version: run $0" >&2
    exit 1
  fi
  exit 0
fi

epoch=${SOURCE_DATE_EPOCH-}
if [ -z "$epoch" ] && command -v git >/dev/null &&
   repo=$(git -C "$top" rev-parse --show-toplevel 2>/dev/null) &&
   [ "$(cd "$repo" && pwd -P)" = "$(cd "$top" && pwd -P)" ]; then
  # Only the tree's own repository, as in packaging.cmake.
  epoch=$(git -C "$top" log -1 --format=%ct 2>/dev/null || true)
fi
[ -n "$epoch" ] || epoch=$(stat -c %Y "$top/CMakeLists.txt")
[[ $epoch =~ ^[0-9]+$ ]] || { echo "$0: SOURCE_DATE_EPOCH is no number of seconds: '$epoch'" >&2; exit 1; }

maintainer=$(sed -n 's/^Maintainer: //p' "$top/debian/control")
date=$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%a, %d %b %Y %H:%M:%S +0000')
[ "${1-}" = --stdout ] || exec >"$top/debian/changelog"
cat <<ENTRY
vaultrax ($version) unstable; urgency=medium

  * Release $version, built from the source tree of that version.

 -- $maintainer  $date
ENTRY
