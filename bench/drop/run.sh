#!/usr/bin/env bash
# Drop-to-last-write benchmark in a virtual display.  run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-${LINKHAVEN_BUILD_DIR:-$here/../../build}}"
export LINKHAVEN_BINARY="${LINKHAVEN_BINARY:-$(cd "$build" && pwd)/linkhaven-automation}"
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node "$here/run.mjs"
