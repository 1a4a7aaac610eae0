#!/bin/sh
# Draws the application icon (a rounded square in the dark theme's primary
# blue holding a white paper plane) at the sizes desktops look up in the
# hicolor theme. The PNGs are committed; run this again only to change them.
set -eu
cd "$(dirname "$0")/icons"
/usr/bin/convert -size 256x256 xc:none \
  -fill '#4f72f5' -draw 'roundrectangle 8,8 247,247 56,56' \
  -fill white -draw 'polygon 58,124 198,58 150,198 122,138' \
  -stroke '#4f72f5' -strokewidth 8 -draw 'line 122,138 190,66' \
  -strip PNG32:256x256.png
for size in 128 32; do
  /usr/bin/convert 256x256.png -resize "${size}x${size}" -strip PNG32:"${size}x${size}.png"
done
