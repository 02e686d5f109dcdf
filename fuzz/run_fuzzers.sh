#!/usr/bin/env bash
# Runs every fuzz target for a bounded time: first over its saved
# regressions, then fuzzing from its seed corpus. Fails on the first crash,
# sanitizer report or failed property; the input that did it is left in
# <build>/fuzz-artifacts/<target>/.
#
# usage: fuzz/run_fuzzers.sh <build-dir> [seconds-per-target]
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 <build-dir> [seconds-per-target]" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
seconds=${2:-20}
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
targets=(options numbers real_to_text calendar records journal)

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/${target}_fuzzer"
  if [[ ! -x "$binary" ]]; then
    echo "missing $binary (run make fuzz first)" >&2
    exit 2
  fi
  seeds="$fuzz_dir/corpus/$target"
  regressions="$fuzz_dir/regressions/$target"
  work="$build_dir/fuzz-corpus/$target"
  artifacts="$build_dir/fuzz-artifacts/$target"
  log="$build_dir/fuzz-logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"

  if [[ -d "$regressions" ]] && compgen -G "$regressions/*" > /dev/null; then
    echo "== $target: regressions"
    if ! "$binary" -artifact_prefix="$artifacts/" "$regressions"/* > "$log.regressions" 2>&1; then
      tail -n 40 "$log.regressions"
      echo "== $target: FAILED on a saved regression (log: $log.regressions)"
      failed+=("$target")
      continue
    fi
  fi

  echo "== $target: fuzzing for ${seconds}s"
  corpora=("$work")
  [[ -d "$seeds" ]] && corpora+=("$seeds")
  start=$(date +%s)
  status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${corpora[@]}" > "$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  if [[ $status -ne 0 ]]; then
    tail -n 40 "$log"
    echo "== $target: FAILED (exit $status after ${elapsed}s; log: $log; input in $artifacts/)"
    failed+=("$target")
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "== $target: ok, ${runs:-?} runs in ${elapsed}s"
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#targets[@]} fuzz targets ran clean"
