#!/usr/bin/env bash
# Makes sure the Debian packages a make target needs are on this machine.
# As root with apt-get it installs the missing ones; otherwise it stops with
# one line naming them and the command that installs them.
#
# usage: scripts/ensure-deps.sh PROFILE...
#   build    compiler, cmake, make (all that `make demo` and `make build` need)
#   test     build + GoogleTest, faketime, strace, the man page linters,
#            dpkg-dev, file, debhelper, lintian, logrotate and
#            hardening-check (the tests of `make test`)
#   asan     build + GoogleTest, faketime, strace (`make test-asan`)
#   package  build + dpkg-dev and file (`make package`; CPack's Debian
#            generator runs file on what it packs)
#   deb      build + dpkg-dev, debhelper and build-essential (`make deb`,
#            dpkg-buildpackage)
#   fuzz     clang and its fuzzer run-time (`make fuzz`)
#   ci       all of these, and autopkgtest where the archive has it
#            (`.ci/run`)
#
# hardening-check is one Perl script of devscripts, whose other tools bring
# gnupg and some twenty packages more: where it is missing, the script alone
# is taken from Debian's devscripts package (apt-get download) and put in
# /usr/local/bin. It needs only perl and binutils, which the test profile
# has.
set -euo pipefail

missing=()
hardening_check=present
need() {   # need PACKAGE CHECK...: PACKAGE is missing unless the check succeeds
  local package=$1; shift
  if ! "$@" >/dev/null 2>&1; then
    case " ${missing[*]-} " in *" $package "*) ;; *) missing+=("$package") ;; esac
  fi
}
have() { command -v "$1"; }
header() { [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ]; }
installed() { dpkg-query -W -f '${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
sbin() { [ -x "/usr/sbin/$1" ] || have "$1"; }
installable() { apt-cache show "$1" >/dev/null 2>&1; }
fuzzer_runtime() { compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'; }

profile_build() {
  need g++ have g++
  need cmake have cmake
  need make have make
}
profile_unit_tests() {
  profile_build
  need libgtest-dev header gtest/gtest.h
  need faketime have faketime
  need strace have strace
}
profile_package() {
  profile_build
  need dpkg-dev have dpkg-shlibdeps
  need file have file
}
profile_deb() {
  profile_build
  need dpkg-dev have dpkg-buildpackage
  need debhelper have dh
  # dpkg-buildpackage takes build-essential as a build dependency of every
  # package.
  need build-essential installed build-essential
  # A build-dependency, for the unit tests dh_auto_test runs.
  need libgtest-dev header gtest/gtest.h
}
profile_test() {
  profile_unit_tests
  profile_package
  profile_deb
  need groff-base have groff
  need mandoc have mandoc
  need lintian have lintian
  need logrotate sbin logrotate
  need bash-completion installed bash-completion
  # systemctl and systemd-analyze, for the units' and maintainer scripts'
  # tests; nothing is started.
  need systemd have systemd-analyze
  have hardening-check >/dev/null || hardening_check=missing
}
profile_fuzz() {
  need clang have clang++
  need libclang-rt-14-dev fuzzer_runtime
}

[ $# -gt 0 ] || { echo "usage: $0 build|test|asan|package|deb|fuzz|ci..." >&2; exit 2; }
for profile in "$@"; do
  case $profile in
    build) profile_build ;;
    test) profile_test ;;
    asan) profile_unit_tests ;;
    package) profile_package ;;
    deb) profile_deb ;;
    fuzz) profile_fuzz ;;
    ci) profile_test; profile_fuzz
        if installable autopkgtest; then need autopkgtest have autopkgtest; fi ;;
    *) echo "$0: unknown profile '$profile'" >&2; exit 2 ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && [ $hardening_check = present ] && exit 0

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  wanted=("${missing[@]}")
  [ $hardening_check = present ] || wanted+=(devscripts)
  echo "Missing Debian packages: ${wanted[*]}; install them with: sudo apt-get update && sudo apt-get install -y ${wanted[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log=$scratch/log
if ! apt-get update -qq >"$log" 2>&1 </dev/null; then
  tail -n 20 "$log" >&2
  echo "apt-get update failed (the lines above are its last)" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing the missing Debian packages: ${missing[*]}"
  if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 </dev/null; then
    tail -n 20 "$log" >&2
    echo "Installing ${missing[*]} with apt-get failed (the lines above are its last)" >&2
    exit 1
  fi
fi
if [ $hardening_check = missing ]; then
  echo "Installing hardening-check from Debian's devscripts package into /usr/local/bin"
  chmod 755 "$scratch"   # apt-get download writes as its own user
  if ! { (cd "$scratch" && apt-get download -qq devscripts) &&
         dpkg-deb --fsys-tarfile "$scratch"/devscripts_*.deb |
           tar -xO ./usr/bin/hardening-check >"$scratch/hardening-check" &&
         install -m 755 "$scratch/hardening-check" /usr/local/bin/hardening-check; } >"$log" 2>&1 </dev/null; then
    tail -n 20 "$log" >&2
    echo "Taking hardening-check from devscripts failed (the lines above are its last)" >&2
    exit 1
  fi
fi
