#!/usr/bin/env bash
# Runs the end-to-end suite against the real binary in a virtual display.
#   run-e2e.sh <path to linkhaven-automation> [test files...]   (default: every test file)
set -euo pipefail
LINKHAVEN_BINARY=$(realpath "${1:?path to the automation binary}")
export LINKHAVEN_BINARY
shift
cd "$(dirname "$0")/../e2e"
ls tests/*.test.mjs >/dev/null 2>&1 || { echo "no end-to-end tests yet"; exit 0; }
tests=("$@")
((${#tests[@]})) || tests=(tests/)
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node --test --test-concurrency=1 \
  --test-reporter=tap --test-reporter-destination=stdout \
  --test-reporter=./lib/failures-reporter.mjs --test-reporter-destination=stdout "${tests[@]}"
