#!/usr/bin/env bash
# Runs libFuzzer targets of a sanitizer build folder one after another, each for SECONDS, starting
# from the seed corpus in fuzz/corpus/NAME (new inputs go to BUILD/fuzz-corpus/NAME, never into the
# repository). Prints executions and findings per target; exits non-zero when anything was found.
#   scripts/run-fuzz.sh BUILD_DIR SECONDS [TARGET...]    (no TARGET: every fuzz_* in BUILD_DIR)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
seconds="${2:?seconds per target}"
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$build"/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
if ((${#targets[@]} == 0)); then
  echo "run-fuzz: no fuzz targets in $build" >&2
  exit 1
fi

status=0
for name in "${targets[@]}"; do
  work="$build/fuzz-corpus/$name"
  findings="$build/fuzz-findings/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  # A slow-unit file is a note, not a finding; crashes, leaks, timeouts and out-of-memory are.
  count() { find "$findings" -type f ! -name 'slow-unit-*' | wc -l; }
  before=$(count)
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
    "$build/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(($(count) - before))
  if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  printf '%-22s %12s executions in %ss, %d finding(s)\n' "$name" "${runs:-?}" "$seconds" "$found"
  if [ "$found" -ne 0 ]; then
    status=1
    echo "--- $name: last lines of $log ---"
    tail -40 "$log"
  fi
done
exit "$status"
