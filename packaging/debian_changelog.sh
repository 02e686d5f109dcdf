#!/usr/bin/env bash
# Checks that the latest entry of debian/changelog is for the version of the
# project() line of CMakeLists.txt, the one place the version is kept
# (debian/rules runs it, so a release without its entry stops the build).
# A release adds its entry at the top: dch -v VERSION, or by hand.
# usage: packaging/debian_changelog.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(vaultrax VERSION \([0-9][0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "$0: no version in the project() line of $top/CMakeLists.txt" >&2; exit 1; }
changelog_version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "$0: the latest entry of debian/changelog is for $changelog_version, CMakeLists.txt for $version:" \
       "add the entry of $version (dch -v $version)" >&2
  exit 1
fi
