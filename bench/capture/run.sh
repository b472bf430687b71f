#!/usr/bin/env bash
# bench/capture: each figure is a script of its own here (*.mjs), run in turn in a virtual display.
#   run.sh [build dir]     (default: $LINKHAVEN_BINARY, else build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${1:-}" ]; then LINKHAVEN_BINARY=$(realpath "$1/linkhaven-automation"); fi
export LINKHAVEN_BINARY=${LINKHAVEN_BINARY:-$here/../../build/linkhaven-automation}
export NO_AT_BRIDGE=1
for script in "$here"/*.mjs; do
  xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node "$script"
done
