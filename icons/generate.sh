#!/usr/bin/env bash
# Regenerates the application icons from the page icon. Needs ImageMagick and rsvg-convert
# (apt-get install imagemagick librsvg2-bin); the build itself uses the committed files.
set -euo pipefail
cd "$(dirname "$0")"
src=../ui/public/page-icon.svg
convert=/usr/bin/convert
render() { "$convert" -background none -density "$1" "$src" -resize "$2x$2" "PNG32:$3"; }
render 300 32 32x32.png
render 600 128 128x128.png
render 1200 256 128x128@2x.png
"$convert" -background none -density 1200 "$src" -define icon:auto-resize=256,128,64,48,32,16 icon.ico
# icon.icns: the container of PNG entries ('ic07' 128, 'ic08' 256, 'ic09' 512 pixels).
tmp=$(mktemp -d)
render 600 128 "$tmp/ic07.png"
render 1200 256 "$tmp/ic08.png"
render 2400 512 "$tmp/ic09.png"
python3 - "$tmp" <<'PY'
import struct, sys
entries = b""
for kind in ("ic07", "ic08", "ic09"):
    data = open(f"{sys.argv[1]}/{kind}.png", "rb").read()
    entries += kind.encode() + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(entries) + 8) + entries)
PY
rm -rf "$tmp"
