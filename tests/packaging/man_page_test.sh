#!/usr/bin/env bash
# The built man page: clean under both linters, section 6 of the games with
# the version from the build, none of the source's build-time comments, and
# the sections an operator looks for, in the order of man-pages(7).
# usage: man_page_test.sh PAGE VERSION
. "$(dirname "$0")/common.sh"
page=$1 version=$2
require_tool groff groff-base
require_tool mandoc mandoc

out=$(groff -man -ww -z "$page" 2>&1) || fail "groff -man -ww -z failed: $out"
[ -z "$out" ] || fail "groff -man -ww -z warns:"$'\n'"$out"
out=$(mandoc -Tlint "$page" 2>&1) || fail "mandoc -Tlint:"$'\n'"$out"
[ -z "$out" ] || fail "mandoc -Tlint:"$'\n'"$out"

grep -qx "\.TH VAULTRAX 6 [0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\} \"vaultrax $version\" \"Games\"" "$page" \
  || fail "the .TH line does not carry section 6, vaultrax $version and Games: $(grep '^\.TH' "$page")"
grep -q '@[A-Z_]*@' "$page" && fail "unsubstituted @VARIABLE@ left in $page"
comments=$(grep -n -e '^\.\\"#' -e 'CMake' "$page") && fail "build-time comments left in $page:"$'\n'"$comments"

sections=$(sed -n 's/^\.SH //p' "$page" | tr -d '"' | paste -sd '|')
want='NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|NOTES|CAVEATS|EXAMPLES|SEE ALSO'
[ "$sections" = "$want" ] || fail "sections are $sections, want $want"

# Every exit status of the program has its entry.
status=$(awk '/^\.SH EXIT STATUS/{on=1; next} /^\.SH/{on=0} on' "$page")
for code in 0 1 2 3 4 5 9 10 11 12 64 77 99 101 103 205; do
  grep -qE "^\.BR? .*\<$code\>" <<<"$status" || fail "EXIT STATUS has no entry for $code"
done
echo "man page clean, version $version, all sections and exit codes present"
