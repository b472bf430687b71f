#!/usr/bin/env bash
# Installs what building, running and testing need, and only what is missing: Debian packages with
# apt-get, then the view layer's and the end-to-end suite's npm packages from their lock files.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libxml2-dev libbrotli-dev
  googletest libgtest-dev
  nodejs npm
  webkit2gtk-driver xvfb xauth dbus dbus-x11
  bubblewrap xdg-dbus-proxy
  fonts-noto-cjk fonts-noto-color-emoji
  sqlite3 python3
  clang libclang-rt-dev clang-format
  imagemagick xdotool
  syncthing
  at-spi2-core python3-pyatspi
  lintian appstream dpkg-dev file
)

missing=()
for pkg in "${packages[@]}"; do
  # nodejs and npm may come from elsewhere than Debian; a working binary is enough.
  case "$pkg" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The view layer's build and test tools need Node.js 20.19 or newer; Debian 12's own is 18. Without a
# suitable one on the PATH, the npm registry's `node` package brings one into .tools/node/ (ignored
# by git), which the Makefile and the CMake build put first on the PATH.
node_ok() {
  "$1" -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null
}
local_node_bin=$PWD/.tools/node/node_modules/.bin
if ! node_ok "$local_node_bin/node" && ! node_ok node; then
  echo "Installing Node.js 22 into .tools/node/ (found: $(node --version 2>/dev/null || echo none))"
  mkdir -p .tools/node
  npm install --prefix .tools/node --no-save --no-audit --no-fund --loglevel=error node@22
  node_ok "$local_node_bin/node" || { echo "install-deps: could not install Node.js into .tools/node" >&2; exit 1; }
fi
[ -x "$local_node_bin/node" ] && export PATH="$local_node_bin:$PATH"

# npm ci wipes node_modules, so run it only when the lock file changed since the last install.
for dir in ui e2e; do
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "Installing npm packages in $dir/"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
