#!/usr/bin/env bash
# Runs every benchmark under bench/ and prints their figures. Benchmarks report numbers; they never
# pass or fail on a threshold.
#   run-benchmarks.sh <build dir>
# With LINKHAVEN_BENCH_QUICK=1 every bench runs once with small sizes (make test does this): a bench
# that cannot run, or runs longer than a few minutes, fails; the figures are only printed.
# Each bench/NAME/ has either a run.sh (run with no arguments) or a run.mjs / NAME.mjs (run here
# with node in a virtual display). Both find the binary in $LINKHAVEN_BINARY (the automation flavour
# in the build dir) and the build dir in $LINKHAVEN_BUILD_DIR.
set -euo pipefail
build=$(realpath "${1:?usage: run-benchmarks.sh <build dir>}")
export LINKHAVEN_BUILD_DIR=$build
export LINKHAVEN_BINARY=$build/linkhaven-automation
[ -x "$LINKHAVEN_BINARY" ] || { echo "run-benchmarks: no $LINKHAVEN_BINARY (build first)" >&2; exit 1; }
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
cd "$(dirname "$0")/.."
status=0
limit=()
[ "${LINKHAVEN_BENCH_QUICK:-}" = 1 ] && limit=(timeout -k 10 300)
for dir in bench/*/; do
  name=$(basename "$dir")
  # bench/lib holds what the benches share; it is no bench.
  [ "$name" = lib ] && continue
  echo "== $name"
  if [ -f "$dir/run.sh" ]; then
    cmd=(bash "$dir/run.sh")
  elif [ -f "$dir/run.mjs" ] || [ -f "$dir/$name.mjs" ]; then
    script=$dir/run.mjs
    [ -f "$script" ] || script=$dir/$name.mjs
    cmd=(xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node "$script")
  else
    echo "(nothing to run)"
    continue
  fi
  # dbus-run-session chatters on stderr about the accessibility bus; keep the figures readable.
  started=$SECONDS
  if ! "${limit[@]}" "${cmd[@]}" 2> >(grep -v -e '^dbus-daemon' -e 'a11y' -e 'SpiRegistry' >&2); then
    echo "benchmark $name could not run" >&2
    status=1
  fi
  echo "($name: $((SECONDS - started)) s)"
done
exit $status
