#!/usr/bin/env bash
# make package's Debian package: its control fields, its file list, the
# program run from a throw-away root, and no lintian error.
# usage: package_test.sh BUILD-DIR VERSION
. "$(dirname "$0")/common.sh"
build=$1 version=$2
require_tool dpkg-deb dpkg
require_tool dpkg-shlibdeps dpkg-dev
require_tool lintian lintian

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || fail "cpack failed:"$'\n'"$(cat "$scratch/cpack.log")"
deb="$scratch/out/vaultrax_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vaultrax ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Section)" = games ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends holds no computed libc6 dependency: $(field Depends)"
description=$(field Description)
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "Description has no long part:"$'\n'"$description"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
want="./usr/games/vaultrax
./usr/share/doc/vaultrax/README.md
./usr/share/doc/vaultrax/changelog.gz
./usr/share/doc/vaultrax/copyright
./usr/share/doc/vaultrax/examples/vaultrax.cron
./usr/share/doc/vaultrax/examples/vaultrax.service
./usr/share/doc/vaultrax/examples/vaultrax.timer
./usr/share/man/man1/vaultrax.1.gz"
[ "$files" = "$want" ] || fail "package files:"$'\n'"$files"$'\n'"want:"$'\n'"$want"

root="$scratch/root"
dpkg -x "$deb" "$root"
copyright="$root/usr/share/doc/vaultrax/copyright"
grep -qx 'License: Expat' "$copyright" || fail "copyright names no Expat (MIT) license"
grep -q 'The VAULTRAX authors' "$copyright" || fail "copyright does not name The VAULTRAX authors"
zcat "$root/usr/share/man/man1/vaultrax.1.gz" | grep -q "\"vaultrax $version\"" \
  || fail "the packaged man page does not carry version $version"

# Run from an empty directory: --version must not need a game.
mkdir "$scratch/empty"
set +e
shown=$(cd "$scratch/empty" && "$root/usr/games/vaultrax" --version 2>&1)
status=$?
set -e
if [ $status = 0 ]; then
  [ "$shown" = "vaultrax $version" ] || fail "--version printed: $shown"
  [ -z "$(ls -A "$scratch/empty")" ] || fail "--version left files: $(ls -A "$scratch/empty")"
else
  fail "the installed vaultrax --version exits $status:"$'\n'"$shown"
fi

lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
if grep -q '^E: ' <<<"$lintian_out"; then
  fail "lintian reports errors:"$'\n'"$lintian_out"
fi
[ -z "$lintian_out" ] || echo "lintian (no errors):"$'\n'"$lintian_out"
echo "package vaultrax $version: fields, files, program and lintian in order"
