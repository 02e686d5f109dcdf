#!/usr/bin/env bash
# bench/same_calls.sh BUILD_DIR REF_VAULTRAX
# bench/same_calls.sh --mask < TRACE
#
# Runs a few nights under a frozen clock with each of two builds (BUILD_DIR/vaultrax and the
# reference program REF_VAULTRAX) and compares, night by night, the sequence of write-side system
# calls each makes (strace, pids, addresses and times taken out) and every byte it leaves: the
# console output and every file. Prints "same" or "DIFFERENT" and the first lines that differ.
set -euo pipefail

# A trace on standard input as the comparison sees it: a name of the scratch directory and numbers
# that change from run to run go, and so does the journal header's shown start (its plan's check
# covers the inodes of a game made anew), to its closing quote whatever it escapes. The write
# lease under which the night knows where its messages land changes no byte: its calls go too.
mask_calls() {
  sed -E -e 's/^[0-9]+ +//' -e "s|${scratch:-/nonexistent}/[a-z0-9-]+|DIR|g" -e 's/0x[0-9a-f]+/ADDR/g' \
    -e 's/faketime_(sem|shm)_[0-9]+/faketime_\1/' -e 's/iov_base="VLTRXJNL([^"\\]|\\.)*"/iov_base="VLTRXJNL..."/' \
    -e '/^fcntl\([0-9]+, F_(SETSIG, 0|SETLEASE, F_(WRLCK|UNLCK))\)/d'
}
if [[ ${1:-} == --mask ]]; then
  mask_calls
  exit 0
fi

build=$(cd "${1:?usage: same_calls.sh BUILD_DIR REF_VAULTRAX}" && pwd)
ref=${2:?usage: same_calls.sh BUILD_DIR REF_VAULTRAX}
scratch=$(mktemp -d /tmp/vaultrax-calls.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
calls=openat,write,writev,pwrite64,fsync,fdatasync,ftruncate,fallocate,rename,renameat,renameat2,unlink,unlinkat,fcntl,flock,close,mmap,msync,linkat

# night NAME PROGRAM MAKE-GAME-ARGS -- VAULTRAX-ARGS: one night in $scratch/NAME.
night() {
  local name=$1 program=$2; shift 2
  local -a make=()
  while [[ $1 != -- ]]; do make+=("$1"); shift; done
  shift
  local dir=$scratch/$name
  rm -rf "$dir" && mkdir -p "$dir"
  "$build/tools/make_game" "${make[@]}" "$dir" > /dev/null
  (cd "$dir" && faketime -f '2026-12-25 23:59:58' strace -f -qq -e trace="$calls" -o "$dir.trace" \
     "$program" "$@" > "$dir.out" 2>&1) || true
  mask_calls < "$dir.trace" > "$dir.calls"
}

status=same
compare() {
  local name=$1; shift
  night "$name-new" "$build/vaultrax" "$@"
  night "$name-ref" "$ref" "$@"
  if ! diff -q "$scratch/$name-new.calls" "$scratch/$name-ref.calls" > /dev/null; then
    echo "$name: the write-side calls differ" >&2
    diff "$scratch/$name-ref.calls" "$scratch/$name-new.calls" | head -n 20 >&2 || true
    status=DIFFERENT
  fi
  if ! cmp -s "$scratch/$name-new.out" "$scratch/$name-ref.out" ||
     ! diff -r "$scratch/$name-new" "$scratch/$name-ref" > /dev/null; then
    echo "$name: the bytes left differ" >&2
    status=DIFFERENT
  fi
}

compare robbery players 2000 -- /DAY:1234567 /ODDS:100 /LOG
compare demo demo -- /DAY:1234567 /ODDS:100 /LOG
compare failed-roll demo -- /DAY:1234567 /ODDS:0 /LOG
compare quiet-day players 100 -- /DAY:8 /LOG
echo "$status"
