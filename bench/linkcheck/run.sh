#!/usr/bin/env bash
# bench/linkcheck: checking 2,000 addresses on slow loopback servers against the ideal time, in a virtual display.
#   run.sh [build dir]     (default: $LINKHAVEN_BINARY, else build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${1:-}" ]; then LINKHAVEN_BINARY=$(realpath "$1/linkhaven-automation"); fi
export LINKHAVEN_BINARY=${LINKHAVEN_BINARY:-$here/../../build/linkhaven-automation}
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node "$here/linkcheck.mjs"
