#!/usr/bin/env bash
# bench/run_bench.sh BUILD_DIR
#
# Times full robbery nights on games of 1,000, 10,000 and 65,535 players, and a night that is no
# robbery day on the largest, against the floor program; prints a table and writes it as
# BUILD_DIR/bench.csv. BENCH_RUNS (default 5) runs of each, the two programs taking turns; the
# median wall time, the median CPU time (user + system, steadier on a busy machine) and the highest
# peak RSS are reported. Every run starts on a freshly made game, made outside the timed part.
set -euo pipefail

build=$(cd "${1:?usage: run_bench.sh BUILD_DIR}" && pwd)
runs=${BENCH_RUNS:-5}
game=$build/bench-game
csv=$build/bench.csv
trap 'rm -rf "$game"' EXIT

# One night on a fresh game of $1 players; the rest is the command. Sets ms, cpu and rss.
night() {
  local players=$1 code
  shift
  rm -rf "$game" && mkdir -p "$game"
  "$build/tools/make_game" players "$players" "$game"
  read -r ms cpu rss code < <("$build/bench/bench_runner" "$game" "$@")
  if [[ $code != 0 ]]; then
    echo "run_bench: $1 ended with exit code $code" >&2
    exit 1
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
highest() { printf '%s\n' "$@" | sort -g | tail -n 1; }

# One row: $1 = robbery|none, $2 = players.
row() {
  local kind=$1 players=$2 day=1234567 mode=robbery
  [[ $kind == none ]] && day=9 mode=idle
  local -a v_ms=() v_cpu=() v_rss=() f_ms=() f_cpu=() f_rss=()
  for ((run = 0; run < runs; run++)); do
    night "$players" "$build/vaultrax" "/DP:$game" "/DAY:$day" /ODDS:100 /LOG
    v_ms+=("$ms") v_cpu+=("$cpu") v_rss+=("$rss")
    night "$players" "$build/bench/vaultrax_floor" "$mode" "$game"
    f_ms+=("$ms") f_cpu+=("$cpu") f_rss+=("$rss")
  done
  awk -v kind="$kind" -v n="$players" -v vm="$(median "${v_ms[@]}")" -v fm="$(median "${f_ms[@]}")" \
      -v vc="$(median "${v_cpu[@]}")" -v fc="$(median "${f_cpu[@]}")" \
      -v vr="$(highest "${v_rss[@]}")" -v fr="$(highest "${f_rss[@]}")" 'BEGIN {
    per_victim = kind == "robbery" ? sprintf("%.2f", vm * 1000 / n) : "-"
    cpu_ratio = fc > 0 ? sprintf("%.2f", vc / fc) : "-"
    printf "%s,%d,%.1f,%.1f,%.2f,%s,%s,%d,%d\n", kind, n, vm, fm, vm / fm, cpu_ratio, per_victim, vr, fr
  }'
}

echo "night,players,vaultrax_ms,floor_ms,ratio,cpu_ratio,us_per_victim,vaultrax_rss_kib,floor_rss_kib" > "$csv"
for players in 1000 10000 65535; do row robbery "$players" >> "$csv"; done
row none 65535 >> "$csv"

echo "VAULTRAX nights against the floor program (median of $runs runs; wall-time ratio, CPU-time ratio; RSS is the peak)"
awk -F, 'NR == 1 {
  printf "%-8s %8s %12s %10s %6s %10s %9s %13s %10s\n", "night", "players", "vaultrax ms",
         "floor ms", "ratio", "cpu ratio", "us/victim", "vaultrax KiB", "floor KiB"
  next
} {
  printf "%-8s %8d %12.1f %10.1f %6.2f %10s %9s %13d %10d\n", $1, $2, $3, $4, $5, $6, $7, $8, $9
}' "$csv"
echo "(also in $csv)"

# The targets are read off the table, never enforced: a slow machine is not a failure.
awk -F, '
  $1 == "robbery" && $2 == 1000 { small_rss = $8 }
  $1 == "robbery" && $2 == 65535 { ratio = $5; big_rss = $8; floor_rss = $9 }
  $1 == "none" { idle_ratio = $5 }
  function verdict(ok, text) { printf "%-7s %s\n", ok ? "met" : "MISSED", text }
  END {
    verdict(ratio <= 1.3, sprintf("65,535-player night within 1.3x of the floor (%.2fx)", ratio))
    growth = (big_rss - small_rss) * 100 / small_rss
    verdict(growth <= 10, sprintf("peak RSS flat from 1,000 to 65,535 players (%+.1f%%)", growth))
    above = big_rss - floor_rss
    verdict(above <= 2048, sprintf("peak RSS at most 2 MiB above the floor (%d KiB above)", above))
    verdict(idle_ratio <= 2, sprintf("non-robbery night within 2x of the floor (%.2fx)", idle_ratio))
  }' "$csv"
