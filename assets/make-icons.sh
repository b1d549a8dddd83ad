#!/bin/sh
# Regenerate the Varnolt icon images from the SVG drawings in this directory.
#
#   varnolt.svg     the master drawing, used for 48 px
#   varnolt-32.svg  the same drawing fitted to the 32 px grid
#   varnolt-16.svg  a simplified pixel drawing for 16 px
#
# A size without its own varnolt-N.svg is rendered from varnolt.svg.
# Needs rsvg-convert (librsvg) and icotool (icoutils).
set -eu

cd "$(dirname "$0")"

for size in 48 32 16; do
    src=varnolt-$size.svg
    [ -f "$src" ] || src=varnolt.svg
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "varnolt-$size.png" "$src"
    echo "varnolt-$size.png  <- $src"
done

icotool --create --bit-depth=32 --output varnolt.ico \
    varnolt-48.png varnolt-32.png varnolt-16.png
echo "varnolt.ico  <- varnolt-48.png varnolt-32.png varnolt-16.png"
