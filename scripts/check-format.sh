#!/usr/bin/env bash
# Fails, naming the places, when a C++ file under src/ or tests/ is not laid out as .clang-format
# says. The layout is clang-format 14's (Debian 12's); another version may break lines differently.
#   check-format.sh          check
#   check-format.sh --fix    rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
mapfile -t files < <(find src tests -name '*.cpp' -o -name '*.hpp' | sort)
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
else
  "$format" --dry-run --Werror "${files[@]}"
fi
