#!/usr/bin/env bash
# Without GoogleTest the program and the fixture builder still build (what
# make demo needs), the test programs are left out and configure says why.
# usage: no_gtest_build_test.sh SOURCE-DIR CXX-COMPILER
. "$(dirname "$0")/common.sh"
src=$1 cxx=$2
build="$scratch/build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.log" 2>&1 \
  || fail "configure without GoogleTest failed:"$'\n'"$(cat "$scratch/configure.log")"
[ "$(grep -c 'GoogleTest not found' "$scratch/configure.log")" = 1 ] \
  || fail "configure does not say once that GoogleTest is missing:"$'\n'"$(cat "$scratch/configure.log")"
targets=$(cmake --build "$build" --target help)
grep -q '_tests$' <<<"$targets" && fail "test programs are configured without GoogleTest:"$'\n'"$(grep '_tests$' <<<"$targets")"

cmake --build "$build" --target vaultrax make_game -j 4 >"$scratch/build.log" 2>&1 \
  || fail "vaultrax and make_game do not build without GoogleTest:"$'\n'"$(tail -n 30 "$scratch/build.log")"
mkdir "$scratch/game"
"$build/tools/make_game" demo "$scratch/game" >/dev/null || fail "make_game demo failed"
(cd "$scratch/game" && "$build/vaultrax" "/DP:$scratch/game" /DAY:1234567 /ODDS:100 >"$scratch/night.txt" 2>&1) \
  || fail "the night on the demo game failed:"$'\n'"$(cat "$scratch/night.txt")"
echo "vaultrax and make_game build and run without GoogleTest"
