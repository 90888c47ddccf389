#!/usr/bin/env bash
# Made once; the results are committed. Needs ImageMagick and DejaVu fonts.
# picture.jpg: the window's tall picture, 374 x 956. varnelo.ico: the icon.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 374x956 gradient:'#1b4f8a'-'#63b3e8' \
  -fill 'rgba(255,255,255,0.18)' -draw 'circle 187,300 187,120' \
  -fill 'rgba(255,255,255,0.12)' -draw 'circle 120,620 120,520' \
  -fill 'rgba(255,255,255,0.10)' -draw 'circle 280,760 280,690' \
  -fill white -stroke none -draw 'roundrectangle 112,230 262,380 28,28' \
  -fill '#1b4f8a' -font DejaVu-Sans-Bold -pointsize 120 -gravity north -annotate +0+236 'V' \
  -fill white -font DejaVu-Sans-Bold -pointsize 54 -gravity north -annotate +0+430 'Varnelo' \
  -fill 'rgba(255,255,255,0.85)' -font DejaVu-Sans -pointsize 22 -gravity south -annotate +0+40 'Setup' \
  -quality 88 picture.jpg
for s in 16 24 32 48 64 256; do
  convert -size ${s}x${s} xc:none -fill '#1b4f8a' \
    -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $((s/5)),$((s/5))" \
    -fill white -font DejaVu-Sans-Bold -pointsize $((s*3/4)) -gravity center -annotate +0+0 'V' \
    icon-$s.png
done
convert icon-16.png icon-24.png icon-32.png icon-48.png icon-64.png icon-256.png varnelo.ico
rm -f icon-*.png
