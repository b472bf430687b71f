#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it: lintian reports no error,
# the AppStream metadata validates, and unpacked into a scratch root every file lies where the
# desktop looks for it.
#   check-package.sh <build dir>
set -euo pipefail
build=$(realpath "${1:?usage: check-package.sh <build dir>}")
cd "$build"
cpack -G DEB >/dev/null
deb=$(ls -t "$build"/linkhaven_*.deb | head -1)
echo "package: $(basename "$deb")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
missing=0
for file in \
  usr/bin/linkhaven \
  usr/share/applications/com.linkhaven.app.desktop \
  usr/share/icons/hicolor/32x32/apps/com.linkhaven.app.png \
  usr/share/icons/hicolor/128x128/apps/com.linkhaven.app.png \
  usr/share/icons/hicolor/256x256/apps/com.linkhaven.app.png \
  usr/share/metainfo/com.linkhaven.app.metainfo.xml \
  usr/share/man/man1/linkhaven.1.gz \
  usr/share/doc/linkhaven/copyright \
  usr/share/doc/linkhaven/changelog.gz; do
  [ -e "$scratch/$file" ] || { echo "missing from the package: /$file"; missing=1; }
done
[ -x "$scratch/usr/bin/linkhaven" ] || { echo "/usr/bin/linkhaven is not executable"; missing=1; }
# The desktop entry must start the installed binary and name the installed icon.
desktop=$scratch/usr/share/applications/com.linkhaven.app.desktop
grep -qx 'Exec=linkhaven %u' "$desktop" || { echo "desktop entry does not start linkhaven with the address"; missing=1; }
grep -qx 'MimeType=x-scheme-handler/linkhaven;' "$desktop" || { echo "desktop entry does not take linkhaven: addresses"; missing=1; }
grep -qx 'Icon=com.linkhaven.app' "$desktop" || { echo "desktop entry names another icon"; missing=1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for needed in libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 libcurl4 fonts-noto-cjk fonts-noto-color-emoji bubblewrap xdg-dbus-proxy; do
  grep -q "$needed" <<<"$depends" || { echo "Depends lacks $needed"; missing=1; }
done

# Every npm package whose code the page's bundle holds (the build's list of bundled modules) ships
# its licence text.
modules=$build/ui-bundle/modules.txt
if [ ! -s "$modules" ]; then
  echo "no list of the page's bundled modules at $modules"; missing=1
else
  bundled=$(sed -e 's|^virtual:||' -e 's|.*node_modules/||' "$modules" |
    awk -F/ '$1 ~ /^@/ { print $1 "/" $2; next } { print $1 }' | sort -u)
  for pkg in $bundled; do
    file=$(sed -e 's|^@||' -e 's|/|-|g' <<<"$pkg").txt
    [ -s "$scratch/usr/share/doc/linkhaven/licenses/$file" ] ||
      { echo "the page bundles $pkg but the package lacks its licence: /usr/share/doc/linkhaven/licenses/$file"; missing=1; }
  done
  echo "bundled npm packages with their licences: $(echo $bundled)"
fi

appstreamcli validate --no-net --pedantic "$scratch/usr/share/metainfo/com.linkhaven.app.metainfo.xml"

# lintian prints E: for errors; warnings and notes are shown but do not fail the check.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
  echo "lintian found errors"; missing=1
fi
((missing == 0)) && echo "package check: ok"
exit $missing
