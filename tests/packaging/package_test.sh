#!/usr/bin/env bash
# make package's Debian package: its control fields (a version of its own,
# VERSION+static, since its program links the C++ run-time in and make
# deb's does not), its file list and times, its changelog (an entry of its
# own over the project's history), its maintainer scripts (debian/'s), the
# program run from a throw-away root and hardened, and neither an error nor
# a warning from lintian.
# usage: package_test.sh BUILD-DIR VERSION [SOURCE-DIR]
. "$(dirname "$0")/common.sh"
build=$1 version=$2 source=${3-}
require_tool dpkg-deb dpkg
require_tool dpkg-shlibdeps dpkg-dev
require_tool lintian lintian
require_tool hardening-check devscripts

# The time configure chose (the last commit's), which the package must carry
# when the caller sets none.
epoch=$(sed -n 's/^set(CPACK_VAULTRAX_SOURCE_DATE_EPOCH "\([0-9]*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ $epoch =~ ^[0-9]+$ ]] || fail "no package time in $build/CPackConfig.cmake"
if [ -n "$source" ] && [ -z "${SOURCE_DATE_EPOCH-}" ] && last=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  [ "$epoch" = "$last" ] || fail "the package time $epoch is not the last commit's, $last"
fi
env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || fail "cpack failed:"$'\n'"$(cat "$scratch/cpack.log")"
release=$version version=$version+static
deb="$scratch/out/vaultrax_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vaultrax ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Section)" = games ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Homepage)" = https://vaultrax.org/ ] || fail "Homepage: $(field Homepage)"
[ "$(field Suggests)" = "default-mta | mail-transport-agent" ] || fail "Suggests: $(field Suggests)"
if [ -n "$source" ] && [ -f "$source/debian/control" ]; then
  control_maintainer=$(sed -n 's/^Maintainer: //p' "$source/debian/control")
  [ "$(field Maintainer)" = "$control_maintainer" ] \
    || fail "Maintainer: $(field Maintainer), debian/control's: $control_maintainer"
fi
[[ "$(field Depends)" == *libc6* ]] || fail "Depends holds no computed libc6 dependency: $(field Depends)"
description=$(field Description)
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "Description has no long part:"$'\n'"$description"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
want=$(package_files README.md)
[ "$files" = "$want" ] || fail "package files:"$'\n'"$files"$'\n'"want:"$'\n'"$want"
want_time=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -t --full-time -v | awk '{print $4 " " $5}' | sort -u)
[ "$times" = "$want_time" ] || fail "the packaged files' times are"$'\n'"$times"$'\n'"want $want_time (the last commit's)"

# /etc/vaultrax holds the example option file, which dpkg keeps as a
# conffile (an operator's edits survive an upgrade).
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/conffiles")" = /etc/vaultrax/example.opt ] \
  || fail "conffiles: $(cat "$scratch/control/conffiles" 2>&1)"
root="$scratch/root"
dpkg -x "$deb" "$root"
if [ -n "$source" ]; then
  cmp -s "$root/etc/vaultrax/example.opt" "$source/examples/example.opt" \
    || fail "/etc/vaultrax/example.opt is not examples/example.opt"
fi
copyright="$root/usr/share/doc/vaultrax/copyright"
grep -qx 'License: Expat' "$copyright" || fail "copyright names no Expat (MIT) license"
grep -q 'The VAULTRAX authors' "$copyright" || fail "copyright does not name The VAULTRAX authors"
# grep reads to the end: a -q that stopped early would fail zcat under pipefail.
zcat "$root/usr/share/man/man6/vaultrax.6.gz" | grep "^\.TH VAULTRAX 6 .*\"vaultrax $release\"" >/dev/null \
  || fail "the packaged man page does not carry section 6 and version $version"
# The changelog: this build's entry, dated at the package's time, over the
# project's history.
zcat "$root/usr/share/doc/vaultrax/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] \
  || fail "changelog:"$'\n'"$(cat "$scratch/changelog")"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Timestamp)" = "$epoch" ] \
  || fail "the changelog's entry is not dated at the package's time, $epoch:"$'\n'"$(head -n 8 "$scratch/changelog")"
if [ -n "$source" ]; then
  second=$(grep -n '^vaultrax (' "$scratch/changelog" | sed -n '2s/:.*//p')
  [ "$(dpkg-parsechangelog -l "$scratch/changelog" --offset 1 --count 1 -S Version)" = "$release" ] \
    && [ -n "$second" ] && cmp -s <(tail -n "+$second" "$scratch/changelog") "$source/debian/changelog" \
    || fail "the changelog does not hold debian/changelog under its entry:"$'\n'"$(cat "$scratch/changelog")"
  check_maintainer_scripts "$scratch/control" "$source"
fi

# The hardening Debian asks for. Control flow integrity is checked only where
# Debian's flags ask for it: Debian 12's own C start files carry no IBT or
# SHSTK marks, so no program linked with them can have it.
cf_option=(--nocfprotection)
if command -v dpkg-buildflags >/dev/null &&
   DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS | grep -- -fcf-protection >/dev/null; then
  cf_option=()
fi
hardening=$(hardening-check "${cf_option[@]}" "$root/usr/games/vaultrax" 2>&1) \
  || fail "hardening-check:"$'\n'"$hardening"

# Run from an empty directory: --version must not need a game.
mkdir "$scratch/empty"
set +e
shown=$(cd "$scratch/empty" && "$root/usr/games/vaultrax" --version 2>&1)
status=$?
set -e
if [ $status = 0 ]; then
  [ "${shown%%$'\n'*}" = "vaultrax $release" ] || fail "--version printed: $shown"
  [ -z "$(ls -A "$scratch/empty")" ] || fail "--version left files: $(ls -A "$scratch/empty")"
else
  fail "the installed vaultrax --version exits $status:"$'\n'"$shown"
fi

set +e
lintian_out=$(lintian -I -E --pedantic --fail-on error,warning --tag-display-limit 0 "$deb" \
                2>"$scratch/lintian.err")
status=$?
set -e
# Run as root, lintian says it is not recommended: not the package's concern.
[ $status = 0 ] || fail "lintian exits $status:"$'\n'"$lintian_out"$'\n'"$(grep -v 'running with root privileges' "$scratch/lintian.err")"
[ -z "$lintian_out" ] || echo "lintian (no errors, no warnings):"$'\n'"$lintian_out"
echo "package vaultrax $version: fields, files, times, changelog, program, hardening and lintian in order"
