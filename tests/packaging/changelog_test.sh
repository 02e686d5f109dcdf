#!/usr/bin/env bash
# debian/changelog, kept in the tree, agrees with the version of the
# project() line, as dpkg-parsechangelog reads it: its latest entry is that
# version, every entry parses and names a release once, newest first; and
# the check debian/rules runs stops a build whose version has no entry.
# usage: changelog_test.sh SOURCE-DIR VERSION
. "$(dirname "$0")/common.sh"
source=$1 version=$2
require_tool dpkg-parsechangelog dpkg-dev
changelog="$source/debian/changelog"
[ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$version" ] \
  || fail "the latest entry of debian/changelog is $(dpkg-parsechangelog -l "$changelog" -S Version), the project $version"
versions=$(dpkg-parsechangelog -l "$changelog" --all -S Version)
[ "$(sort -u <<<"$versions" | wc -l)" = "$(wc -l <<<"$versions")" ] || fail "a release has two entries:"$'\n'"$versions"
[ "$(sort -rV <<<"$versions")" = "$versions" ] || fail "the entries are not newest first:"$'\n'"$versions"
said=$("$source/packaging/debian_changelog.sh" 2>&1) || fail "the check of the tree fails: $said"

# A release that bumps the version without an entry.
mkdir -p "$scratch/tree/packaging" "$scratch/tree/debian"
sed "s/^project(vaultrax VERSION $version /project(vaultrax VERSION 9.9.9 /" "$source/CMakeLists.txt" \
  >"$scratch/tree/CMakeLists.txt"
cp "$source/packaging/debian_changelog.sh" "$scratch/tree/packaging/"
cp "$changelog" "$scratch/tree/debian/"
if said=$("$scratch/tree/packaging/debian_changelog.sh" 2>&1); then
  fail "a project of 9.9.9 passes the check with the changelog of $version"
fi
[[ $said == *"$version"*"9.9.9"* ]] || fail "the check of a stale changelog says: $said"
echo "debian/changelog's latest entry is $version, as the project() line says"
