#!/usr/bin/env bash
# bench/run_bench.sh BUILD_DIR
#
# Times full robbery nights on games of 1,000, 10,000 and 65,535 players against the floor program
# (bench/floor.cc) with and without its durability calls, times a night with nothing to do
# against /bin/true, and checks that a night of this build leaves every output and file byte as a
# build of the reference commit does. Prints a table and writes it as BUILD_DIR/bench.csv.
#
# BENCH_RUNS (default 11) runs of each robbery night, the programs taking turns on freshly made
# games (made outside the timed part); the median wall time, the median CPU time (user + system,
# steadier on a busy machine) and the highest peak RSS are reported. The ratios are taken against
# the floor with durability, as every robbery night of the program makes those calls
# (BENCH_FLOOR=plain takes the floor without them), and so is peak RSS. STARTUP_RUNS (default 200) interleaved runs for the start-up.
# BENCH_REF (default 8a00fca, the first with the nights' history VLTRAX.HST) is the reference commit, built once into BENCH_REF_DIR (default
# build-bench-ref beside BUILD_DIR; built again when it holds another commit). BENCH_CALLS_REF
# (default 4bb4f5f, the last commit that changed what a night asks of the system: the start-up's
# lookups answered by one listing, TWCFIG.DAT written back on one descriptor) is built the same way into BENCH_CALLS_REF_DIR, and
# bench/same_calls.sh compares the write-side system calls of a few nights with it. A dry run of 65,535 players is timed too,
# for its peak RSS, and so is the undo of a 65,535-player night killed after all its balance
# writes and before its commit (needs strace; UNDO_RUNS, default 3, the highest peak reported).
set -euo pipefail

build=$(cd "${1:?usage: run_bench.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-11}
startup_runs=${STARTUP_RUNS:-200}
floor_kind=${BENCH_FLOOR:-durable}
ref_commit=${BENCH_REF:-8a00fca}
ref_build=${BENCH_REF_DIR:-$(dirname "$build")/build-bench-ref}
calls_commit=${BENCH_CALLS_REF:-4bb4f5f}
calls_build=${BENCH_CALLS_REF_DIR:-$(dirname "$build")/build-bench-calls-ref}
# A short path of its own: the reference build keeps only 40 characters of /DP.
scratch=$(mktemp -d /tmp/vaultrax-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
game=$scratch/game
csv=$build/bench.csv
runner=$build/bench/bench_runner

case $floor_kind in
  plain | durable) ;;
  *) echo "run_bench: BENCH_FLOOR is plain or durable" >&2; exit 2 ;;
esac

fresh_game() { rm -rf "$game" && mkdir -p "$game" && "$build/tools/make_game" players "$1" "$game"; }

# One timed run in the game directory; the rest is the command. Sets ms, cpu and rss.
timed() {
  local code
  read -r ms cpu rss code < <("$runner" "$game" "$@")
  if [[ $code != 0 ]]; then
    echo "run_bench: $1 ended with exit code $code" >&2
    exit 1
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
highest() { printf '%s\n' "$@" | sort -g | tail -n 1; }

# One robbery row on games of $1 players: the night, the fewest-calls floor, the floor of the
# same calls as the program made before it read the count in blocks and knew its appends' ends,
# and the plain floor, taking turns. The ratio is the median of each run's own pair (night against
# the floor run right after it), with the lowest and highest beside it.
robbery_row() {
  local players=$1
  local -a v_ms=() v_cpu=() v_rss=() p_ms=() f_ms=() f_cpu=() f_rss=() d_ms=() d_cpu=() d_rss=() pairs=() same_pairs=()
  for ((run = 0; run < runs; run++)); do
    fresh_game "$players"
    timed "$build/vaultrax" "/DP:$game" /DAY:1234567 /ODDS:100 /LOG
    v_ms+=("$ms") v_cpu+=("$cpu") v_rss+=("$rss")
    local night_ms=$ms
    fresh_game "$players"
    timed "$build/bench/vaultrax_floor" robbery "$game" fewest
    f_ms+=("$ms") f_cpu+=("$cpu") f_rss+=("$rss")
    pairs+=("$(awk -v a="$night_ms" -v b="$ms" 'BEGIN { printf "%.3f", a / b }')")
    fresh_game "$players"
    timed "$build/bench/vaultrax_floor" robbery "$game" durable
    d_ms+=("$ms") d_cpu+=("$cpu") d_rss+=("$rss")
    same_pairs+=("$(awk -v a="$night_ms" -v b="$ms" 'BEGIN { printf "%.3f", a / b }')")
    fresh_game "$players"
    timed "$build/bench/vaultrax_floor" robbery "$game"
    p_ms+=("$ms")
  done
  local fm fc fr
  if [[ $floor_kind == durable ]]; then
    fm=$(median "${f_ms[@]}") fc=$(median "${f_cpu[@]}") fr=$(highest "${f_rss[@]}")
  else
    fm=$(median "${p_ms[@]}") fc=$(median "${f_cpu[@]}") fr=$(highest "${f_rss[@]}")
  fi
  local low high
  low=$(printf '%s\n' "${pairs[@]}" | sort -g | head -n 1) high=$(printf '%s\n' "${pairs[@]}" | sort -g | tail -n 1)
  awk -v n="$players" -v vm="$(median "${v_ms[@]}")" -v vc="$(median "${v_cpu[@]}")" -v fm="$fm" -v fc="$fc" \
      -v pm="$(median "${p_ms[@]}")" -v dm="$(median "${d_ms[@]}")" -v ratio="$(median "${pairs[@]}")" \
      -v same_ratio="$(median "${same_pairs[@]}")" -v low="$low" -v high="$high" \
      -v vr="$(highest "${v_rss[@]}")" -v fr="$fr" 'BEGIN {
    printf "robbery,%d,%.1f,%.1f,%.2f,%.2f,%.2f,%d,%d,%.1f,%.1f,%.2f,%.2f,%.2f,%.2f\n", n, vm, fm, ratio, vc / fc,
           vm * 1000 / n, vr, fr, pm, dm, fm / pm, low, high, same_ratio
  }'
}

# Calls and user-space instructions a victim of the night and of both durable floors: what a
# night of 10,000 players costs above one of 1,000, over the 9,000 victims between them (strace
# -c; valgrind's callgrind counts the instructions, which a busy machine does not move).
victim_costs() {
  local kind players calls instructions
  local -a program
  for kind in vaultrax fewest durable; do
    local -a c=() i=()
    for players in 1000 10000; do
      fresh_game "$players"
      if [[ $kind == vaultrax ]]; then
        program=("$build/vaultrax" "/DP:$game" /DAY:1234567 /ODDS:100 /LOG)
      else
        program=("$build/bench/vaultrax_floor" robbery "$game" "$kind")
      fi
      calls=-
      if command -v strace > /dev/null; then
        # The total line: % time, seconds, usecs/call, calls, errors (where any), "total".
        (cd "$game" && strace -f -c -o "$scratch/calls" "${program[@]}" > /dev/null 2>&1)
        calls=$(awk '$NF == "total" { print $4 }' "$scratch/calls")
      fi
      fresh_game "$players"
      instructions=-
      if command -v valgrind > /dev/null; then
        instructions=$(cd "$game" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "${program[@]}" 2>&1 > /dev/null |
                       awk '/Collected :/ { print $NF }')
      fi
      c+=("$calls") i+=("$instructions")
    done
    awk -v kind="$kind" -v c1="${c[0]}" -v c2="${c[1]}" -v i1="${i[0]}" -v i2="${i[1]}" 'BEGIN {
      printf "victim,%s,%s,%s\n", kind, c1 == "-" ? "-" : sprintf("%.2f", (c2 - c1) / 9000),
             i1 == "-" || i1 == "" ? "-" : sprintf("%.0f", (i2 - i1) / 9000)
    }'
  done
}

# The start-up: a night with nothing to do against /bin/true, taking turns.
startup_row() {
  local -a v_ms=() t_ms=() v_rss=() t_rss=()
  fresh_game 1000
  for ((run = 0; run < startup_runs; run++)); do
    timed "$build/vaultrax" "/DP:$game" /DAY:0 /LOG
    v_ms+=("$ms") v_rss+=("$rss")
    timed /bin/true
    t_ms+=("$ms") t_rss+=("$rss")
  done
  awk -v vm="$(median "${v_ms[@]}")" -v tm="$(median "${t_ms[@]}")" \
      -v vr="$(highest "${v_rss[@]}")" -v tr="$(highest "${t_rss[@]}")" 'BEGIN {
    printf "startup,0,%.3f,%.3f,%.2f,-,-,%d,%d,-,-,-,-,-,-\n", vm, tm, vm / tm, vr, tr
  }'
}

# A reference build, made once from a commit's tree: reference_build COMMIT DIR. The commit
# built is kept beside it, so that a reference moved is built again.
reference_build() {
  local commit=$1 dir=$2 full
  full=$(git -C "$source_dir" rev-parse --verify -q "$commit^{commit}") || return 1
  [[ -x $dir/vaultrax && $(cat "$dir/built-commit" 2> /dev/null) == "$full" ]] && return 0
  local tree
  tree=$(mktemp -d)
  git -C "$source_dir" archive "$commit" | tar -x -C "$tree"
  # The cache of another commit's build names its own, removed, source tree.
  rm -rf "$dir"
  # Called where a failure does not stop the script: each step says so itself.
  cmake -S "$tree" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVAULTRAX_TESTS=OFF > /dev/null &&
    cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target vaultrax > /dev/null || {
    rm -rf "$tree"
    return 1
  }
  rm -rf "$tree"
  echo "$full" > "$dir/built-commit"
}

# A dry run of the largest game: its peak RSS is what the overlay keeps.
dry_run_row() {
  local -a v_ms=() v_rss=()
  for ((run = 0; run < 3; run++)); do
    fresh_game 65535
    timed "$build/vaultrax" "/DP:$game" /DAY:1234567 /ODDS:100 /LOG --dry-run
    v_ms+=("$ms") v_rss+=("$rss")
  done
  printf 'dry-run,65535,%s,-,-,-,-,%s,-,-,-,-,-,-,-\n' "$(median "${v_ms[@]}")" "$(highest "${v_rss[@]}")"
}

# The undo of the largest night stopped at the last moment it is still undone: killed by strace
# at the commit's first sync of TWUSER.DAT (its only fsync; the marks use fdatasync), after every
# balance, message and the robber's credits, before the commit record (the "|| true" inside keeps the
# shell from telling of the kill). The next run undoes it and has nothing else to do (day 9 is
# no robbery day); its peak RSS is the undo's.
undo_row() {
  if ! command -v strace > /dev/null; then
    printf 'undo,65535,-,-,-,-,-,-,-,-,-,-,-,-,-\n'
    return
  fi
  local -a u_ms=() u_rss=()
  local players=65535 messages
  for ((run = 0; run < ${UNDO_RUNS:-3}; run++)); do
    fresh_game "$players"
    (cd "$game" && strace -f -qq -o /dev/null -P "$game/TWUSER.DAT" -e trace=fsync -e inject=fsync:signal=SIGKILL \
       "$build/vaultrax" "/DP:$game" /DAY:1234567 /ODDS:100 /LOG || true) > /dev/null 2>&1
    messages=$(stat -c %s "$game/TWSMF.DAT" 2> /dev/null || echo 0)
    if [[ ! -e $game/VLTRAX.JNL || $messages != $((players * 2 * 186)) ]]; then
      echo "run_bench: the night was not stopped right before its commit (TWSMF.DAT $messages bytes)" >&2
      exit 1
    fi
    timed "$build/vaultrax" "/DP:$game" /DAY:0 /LOG
    if [[ -e $game/VLTRAX.JNL || $(stat -c %s "$game/TWSMF.DAT") != 0 ]] || ! grep -q 'was undone' "$game/VLTRAX.LOG"; then
      echo "run_bench: the night killed before its commit was not undone" >&2
      exit 1
    fi
    u_ms+=("$ms") u_rss+=("$rss")
  done
  printf 'undo,%d,%s,-,-,-,-,%s,-,-,-,-,-,-,-\n' "$players" "$(median "${u_ms[@]}")" "$(highest "${u_rss[@]}")"
}

same_calls_check() {
  if ! command -v faketime > /dev/null || ! command -v strace > /dev/null; then
    echo "skipped (faketime or strace is not installed)"
    return
  fi
  if ! reference_build "$calls_commit" "$calls_build"; then
    echo "skipped (no reference commit $calls_commit here)"
    return
  fi
  "$source_dir/bench/same_calls.sh" "$build" "$calls_build/vaultrax" | tail -n 1
}

# A night of $1 on the 10,000-player game with the clock standing still (faketime -f with an
# absolute time), always in the same directory; the console output goes beside the directory, so
# that the directories can be compared whole.
frozen_night() {
  fresh_game 10000
  (cd "$game" && faketime -f '2026-12-25 23:59:58' "$1" "/DP:$game" /DAY:1234567 /ODDS:100 /LOG > "$game.out")
}

same_night_check() {
  if ! command -v faketime > /dev/null; then
    echo "skipped (faketime is not installed)"
    return
  fi
  if ! reference_build "$ref_commit" "$ref_build"; then
    echo "skipped (no reference commit $ref_commit here)"
    return
  fi
  frozen_night "$ref_build/vaultrax"
  rm -rf "$game.kept" && mv "$game" "$game.kept" && mv "$game.out" "$game.kept.out"
  frozen_night "$build/vaultrax"
  if cmp -s "$game.out" "$game.kept.out" && diff -r "$game" "$game.kept" > /dev/null; then
    echo "same"
  else
    cmp "$game.out" "$game.kept.out" >&2 || true
    diff -rq "$game" "$game.kept" >&2 || true
    echo "DIFFERENT"
  fi
  rm -f "$game.out" "$game.kept.out"
}

echo "night,players,vaultrax_ms,floor_ms,ratio,cpu_ratio,us_per_victim,vaultrax_rss_kib,floor_rss_kib,floor_plain_ms,floor_same_calls_ms,durability_cost,ratio_low,ratio_high,same_calls_ratio" > "$csv"
for players in 1000 10000 65535; do robbery_row "$players" >> "$csv"; done
victim_costs >> "$csv"
startup_row >> "$csv"
dry_run_row >> "$csv"
undo_row >> "$csv"
same_night=$(same_night_check)
same_calls=$(same_calls_check)

echo "VAULTRAX nights against the fewest-calls floor (median of $runs interleaved pairs, lowest-highest),"
echo "against the floor of the same calls as before, and its start-up against /bin/true (median of"
echo "$startup_runs runs); ratios of wall and CPU time; RSS is the peak; durability is the fewest floor's"
echo "cost over the plain floor"
awk -F, 'NR == 1 {
  printf "%-8s %8s %12s %10s %6s %12s %10s %10s %9s %13s %10s %11s\n", "night", "players", "vaultrax ms",
         "floor ms", "ratio", "spread", "same-calls", "cpu ratio", "us/victim", "vaultrax KiB", "floor KiB", "durability"
  next
} $1 == "robbery" {
  printf "%-8s %8d %12.1f %10.1f %6.2f %5.2f-%-6.2f %10.2f %10s %9s %13d %10d %10.2fx\n", $1, $2, $3, $4, $5, $13, $14,
         $15, $6, $7, $8, $9, $12
} $1 == "startup" {
  printf "%-8s %8s %12.2f %10.2f %6.2f %10s %9s %13d %10d\n", $1, "-", $3, $4, $5, "-", "-", $8, $9
} $1 == "dry-run" || ($1 == "undo" && $3 != "-") {
  printf "%-8s %8d %12.1f %10s %6s %10s %9s %13d\n", $1, $2, $3, "-", "-", "-", "-", $8
}' "$csv"
echo "(start-up: the floor columns are /bin/true's)"
awk -F, '$1 == "victim" { printf "a victim (10,000 players less 1,000, over 9,000): %-8s %s calls, %s instructions\n", $2, $3, $4 }' "$csv"
echo "(also in $csv)"

# The targets are read off the table, never enforced: a slow machine is not a failure.
awk -F, -v same="$same_night" -v calls="$same_calls" '
  function verdict(ok, text) { printf "%-7s %s\n", ok ? "met" : "MISSED", text }
  $1 == "robbery" {
    ratio[$2] = $5; rss[$2] = $8; floor_rss[$2] = $9
  }
  $1 == "startup" { startup = $5 }
  $1 == "victim" { victim_calls[$2] = $3; victim_instructions[$2] = $4 }
  $1 == "dry-run" { dry_rss = $8 }
  $1 == "undo" { undo_rss = $8 }
  END {
    verdict(ratio[1000] <= 1.2, sprintf("a robbery night of 1,000 players within 1.2x of the floor (%.2fx)", ratio[1000]))
    verdict(ratio[10000] <= 1.05 && ratio[65535] <= 1.05,
            sprintf("robbery nights of 10,000 and 65,535 players within 1.05x of the floor (%.2fx, %.2fx)",
                    ratio[10000], ratio[65535]))
    verdict(startup <= 1.25, sprintf("night with nothing to do within 1.25x of /bin/true, static build (%.2fx)", startup))
    if (victim_calls["vaultrax"] != "-")
      verdict(victim_calls["vaultrax"] <= 5.05, sprintf("5 calls a victim (%s; the fewest-calls floor %s, the same-calls floor %s)",
                                                 victim_calls["vaultrax"], victim_calls["fewest"], victim_calls["durable"]))
    if (victim_instructions["vaultrax"] != "-")
      verdict(victim_instructions["vaultrax"] <= 1.5 * victim_instructions["fewest"],
              sprintf("instructions a victim within 1.5x of the fewest-calls floor (%s against %s: %.2fx)",
                      victim_instructions["vaultrax"], victim_instructions["fewest"], victim_instructions["vaultrax"] / victim_instructions["fewest"]))
    growth = (rss[65535] - rss[1000]) * 100 / rss[1000]
    floor_growth = (floor_rss[65535] - floor_rss[1000]) * 100 / floor_rss[1000]
    verdict(growth <= 10, sprintf("peak RSS flat from 1,000 to 65,535 players (%+.1f%%; the floor %+.1f%%)",
                                  growth, floor_growth))
    above = rss[65535] - floor_rss[65535]
    verdict(above <= 1024, sprintf("peak RSS at most 1 MiB above the floor (%d KiB above)", above))
    verdict(same == "same", "a 10,000-player night byte for byte as the reference build: " same)
    verdict(calls == "same", "the write-side calls and bytes of four nights as the calls reference build: " calls)
    verdict(dry_rss <= 65536, sprintf("a dry run of 65,535 players within 64 MiB peak RSS (%d KiB)", dry_rss))
    if (undo_rss == "-") print "skipped the undo of 65,535 players within 16 MiB peak RSS (strace is not installed)"
    else verdict(undo_rss <= 16384, sprintf("the undo of a 65,535-player night within 16 MiB peak RSS (%d KiB)", undo_rss))
  }' "$csv"
