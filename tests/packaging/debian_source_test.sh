#!/usr/bin/env bash
# The Debian source package (debian/) built as a Debian builder builds it,
# with dpkg-buildpackage -us -uc in a copy of the tree: its unit tests run
# by dh_auto_test, its fields and files (/etc/vaultrax as a conffile, the
# C++ run-time shared, the units and the completion), its maintainer
# scripts, the program hardened, lintian -I -E --pedantic on the source and
# the binary package without an error or a warning, and its autopkgtest run
# on the unpacked program.
# usage: debian_source_test.sh SOURCE-DIR VERSION BUILD-DIR
. "$(dirname "$0")/common.sh"
source=$1 version=$2 build=$3
require_tool dpkg-buildpackage dpkg-dev
require_tool dh debhelper
require_tool lintian lintian
require_tool hardening-check devscripts

out="$scratch/out"
DEB_BUILD_OPTIONS=parallel=4 "$source/packaging/debian_build.sh" "$out" >"$scratch/build.txt" 2>&1 \
  || fail "packaging/debian_build.sh:"$'\n'"$(cat "$scratch/build.txt")"
arch=$(dpkg --print-architecture)
deb="$out/vaultrax_${version}_$arch.deb"
[ -f "$deb" ] || fail "no $deb; the build made: $(ls "$out")"
[ -f "$out/vaultrax_$version.dsc" ] || fail "no source package vaultrax_$version.dsc; the build made: $(ls "$out")"
grep -qE '^[0-9]+% tests passed, 0 tests failed out of [1-9]' "$out/build.log" \
  || fail "dh_auto_test ran no unit test:"$'\n'"$(grep -A3 dh_auto_test "$out/build.log")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Maintainer)" = "$(sed -n 's/^Maintainer: //p' "$source/debian/control")" ] \
  || fail "Maintainer: $(field Maintainer)"
[ "$(field Homepage)" = https://vaultrax.org/ ] || fail "Homepage: $(field Homepage)"
[ "$(field Suggests)" = "default-mta | mail-transport-agent" ] || fail "Suggests: $(field Suggests)"
[[ "$(field Depends)" == *libstdc++6* ]] || fail "the C++ run-time is not linked shared: Depends: $(field Depends)"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
want=$(package_files README.md.gz)
[ "$files" = "$want" ] || fail "package files:"$'\n'"$files"$'\n'"want:"$'\n'"$want"
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/conffiles")" = /etc/vaultrax/example.opt ] \
  || fail "conffiles: $(cat "$scratch/control/conffiles" 2>&1)"

check_maintainer_scripts "$scratch/control" "$source"

# The changelog is debian/changelog; every file of the package carries the
# time of its latest entry.
root="$scratch/root"
dpkg -x "$deb" "$root"
zcat "$root/usr/share/doc/vaultrax/changelog.gz" >"$scratch/changelog"
cmp -s "$scratch/changelog" "$source/debian/changelog" || fail "the package's changelog is not debian/changelog"
epoch=$(dpkg-parsechangelog -l "$scratch/changelog" -S Timestamp)
times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -t --full-time -v | awk '{print $4 " " $5}' | sort -u)
[ "$times" = "$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] \
  || fail "the packaged files' times are"$'\n'"$times"
cmp -s "$root/etc/vaultrax/example.opt" "$source/examples/example.opt" \
  || fail "/etc/vaultrax/example.opt is not examples/example.opt"

# The computed libc6 dependency covers every glibc version the program asks
# for, the versions without a symbol too (packed relocations need 2.36).
libc=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$(field Depends)")
[ -n "$libc" ] || fail "Depends holds no versioned libc6: $(field Depends)"
needed=$(readelf -V "$root/usr/games/vaultrax" | grep -o 'GLIBC_[0-9A-Z_.]*' | sort -u |
           sed -e 's/^GLIBC_ABI_DT_RELR$/GLIBC_2.36/' -e 's/^GLIBC_//' | sort -V | tail -n 1)
dpkg --compare-versions "$libc" ge "$needed" \
  || fail "the program needs glibc $needed, the package depends on libc6 (>= $libc)"

cf_option=(--nocfprotection)
DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS | grep -- -fcf-protection >/dev/null && cf_option=()
hardening=$(hardening-check "${cf_option[@]}" "$root/usr/games/vaultrax" 2>&1) \
  || fail "hardening-check:"$'\n'"$hardening"

set +e
lintian_out=$(lintian -I -E --pedantic --fail-on error,warning --tag-display-limit 0 \
                "$out/vaultrax_${version}_$arch.changes" 2>"$scratch/lintian.err")
status=$?
set -e
[ $status = 0 ] || fail "lintian exits $status:"$'\n'"$lintian_out"$'\n'"$(grep -v 'running with root privileges' "$scratch/lintian.err")"
[ -z "$lintian_out" ] || echo "lintian (no errors, no warnings):"$'\n'"$lintian_out"

# The autopkgtest's script, on the unpacked program.
mkdir "$scratch/autopkgtest"
(cd "$source" && VAULTRAX="$root/usr/games/vaultrax" MAKE_GAME="$build/tools/make_game" \
   AUTOPKGTEST_TMP="$scratch/autopkgtest" debian/tests/night) >"$scratch/night.txt" 2>&1 \
  || fail "debian/tests/night:"$'\n'"$(cat "$scratch/night.txt")"

echo "debian/ builds vaultrax $version: unit tests, fields, files, scripts, times, hardening, lintian and its autopkgtest in order"
