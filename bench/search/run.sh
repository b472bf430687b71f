#!/usr/bin/env bash
# Search keystroke benchmark in the real window.   bench/search/run.sh [path to linkhaven-automation]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
binary=${1:-${LINKHAVEN_BINARY:-$repo/build/linkhaven-automation}}
export LINKHAVEN_BINARY=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
[ -x "$LINKHAVEN_BINARY" ] || { echo "bench/search: no binary at $LINKHAVEN_BINARY (build first)"; exit 1; }
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
cd "$repo/e2e"
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node "$here/search.mjs"
