#!/usr/bin/env bash
# Tags at scale in the real window.   bench/tags/run.sh [path to linkhaven-automation]
# LINKHAVEN_BENCH_QUICK=1: a small board and one round, to show the bench still runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
binary=${1:-${LINKHAVEN_BINARY:-$repo/build/linkhaven-automation}}
export LINKHAVEN_BINARY=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
[ -x "$LINKHAVEN_BINARY" ] || { echo "bench/tags: no binary at $LINKHAVEN_BINARY (build first)"; exit 1; }
export NO_AT_BRIDGE=1
cd "$repo/e2e"
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node "$here/tags.mjs"
