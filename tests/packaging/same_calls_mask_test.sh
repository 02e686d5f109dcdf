#!/usr/bin/env bash
# tests/packaging/same_calls_mask_test.sh SOURCE_DIR
# The benchmark's comparison of calls sets the journal header's shown start
# aside to its closing quote: a header byte strace shows as an escaped quote
# or backslash does not end it early, and what follows the header string
# still counts.
source "$(dirname "$0")/common.sh"
mask="${1:?usage: same_calls_mask_test.sh SOURCE_DIR}/bench/same_calls.sh"

journal_write() {   # journal_write PID HEADER-AS-SHOWN SECOND-PIECE
  printf '%s writev(8, [{iov_base="VLTRXJNL%s"..., iov_len=64}, {iov_base="%s", iov_len=4}], 2) = 68\n' "$1" "$2" "$3"
}
masked() { "$mask" --mask; }

same=(
  '\6\0\0\0\220\2\0\0\"\3\1\2|\6\0\0\0\220\2\0\0\"\4\7\7'
  '\6\0\0\0\220\2\0\0\\\3\1\2|\6\0\0\0\220\2\0\0\\\4\7\7'
  '\6\0\0\0\220\2\0\0\\|\6\0\0\0\221\2\0\0\\'
  '\6\0\0\0\220\"\\\"|\6\0\0\0\220\"\\\\'
)
for pair in "${same[@]}"; do
  a=$(journal_write 101 "${pair%%|*}" '\10\0\0\0' | masked)
  b=$(journal_write 202 "${pair#*|}" '\10\0\0\0' | masked)
  [[ $a == "$b" ]] || fail "headers ${pair%%|*} and ${pair#*|} are told apart: $a / $b"
  [[ $a == *'iov_base="VLTRXJNL..."..., iov_len=64}'* ]] || fail "header ${pair%%|*} not set aside: $a"
done

a=$(journal_write 101 '\6\0\"\1' '\10\0\0\0' | masked)
b=$(journal_write 101 '\6\0\"\2' '\11\0\0\0' | masked)
[[ $a != "$b" ]] || fail "the piece after the header was set aside too: $a"
echo "PASS"
