#!/bin/sh
# Draws the pictures of the main window: the two input contact pictures (30 x 30) and the
# two about-page banners (745 x 78 and 745 x 60). Needs ImageMagick's convert and the
# Liberation fonts (Debian: imagemagick, fonts-liberation). Run from anywhere:
#   sh resources/pictures/draw.sh
set -eu

cd "$(dirname "$0")"

FONTS=/usr/share/fonts/truetype/liberation
SANS="$FONTS/LiberationSans-Regular.ttf"
SANS_BOLD="$FONTS/LiberationSans-Bold.ttf"
SANS_BOLD_ITALIC="$FONTS/LiberationSans-BoldItalic.ttf"
for font in "$SANS" "$SANS_BOLD" "$SANS_BOLD_ITALIC"; do
    [ -r "$font" ] || { echo "missing font: $font" >&2; exit 1; }
done

NAVY='#1d3557'
RUST='#c8592a'
GREY='#55606e'

# The unit's bitmaps are 16-bit colour (5 bits per channel); the pictures keep to that
# palette, so they look the same on any display depth. They are kept as plain pixmaps
# (binary PPM), read at start-up without decompression; they carry no metadata, so
# drawing again gives the same bytes.
finish() {
    convert "$1" -depth 5 -depth 8 -strip "ppm:$2"
    rm -f "$1"
}

# ---- input contacts: a fixed contact at the top, a blade on a pivot, a ground symbol below
contact() {
    blade=$1 out=$2
    convert -size 30x30 xc:white -fill none -stroke black -strokewidth 2 \
        -draw "line 15,1 15,7" \
        -draw "line 15,19 15,23" \
        -draw "line $blade" \
        -strokewidth 1.6 \
        -draw "line 7,23.5 23,23.5" \
        -draw "line 10,26.5 20,26.5" \
        -draw "line 13,29 17,29" \
        -fill black -stroke none \
        -draw "circle 15,7.5 17.2,7.5" \
        -draw "circle 15,19 17.2,19" \
        tmp_$out
    finish tmp_$out $out
}
contact "15,19 23,9" contact_open.ppm
contact "15,19 15,8" contact_closed.ppm

# ---- top banner: the maker's mark (a kestrel in flight on a disc) and name
convert -size 745x78 xc:white \
    -fill "$NAVY" -stroke none -draw "circle 46,39 46,9" \
    -fill white -draw "path 'M 21,44 Q 33,25 46,37 Q 59,25 71,44 Q 59,34 46,48 Q 33,34 21,44 Z'" \
    -font "$SANS_BOLD" -pointsize 38 -fill "$NAVY" -annotate +92+51 'Kestrelon' \
    -font "$SANS" -pointsize 38 -fill "$RUST" -annotate +284+51 'Telematics' \
    -fill "$NAVY" -draw "rectangle 92,61 730,62" \
    -fill "$RUST" -draw "rectangle 92,61 272,62" \
    tmp_top.png
finish tmp_top.png banner_top.ppm

# ---- bottom banner: the product, what it is, and its satellite navigation
convert -size 745x60 xc:white \
    -fill "$NAVY" -draw "rectangle 0,0 744,1" \
    -font "$SANS_BOLD_ITALIC" -pointsize 30 -fill "$NAVY" -annotate +14+40 'Kestrelon' \
    -fill "$RUST" -annotate +170+40 'GSM' \
    -fill '#c5ced9' -draw "rectangle 248,14 249,46" \
    -font "$SANS" -pointsize 18 -fill "$GREY" -annotate +264+37 'Система мониторинга транспорта' \
    -fill "$NAVY" -draw "roundrectangle 560,12 733,48 8,8" \
    -fill white -draw "translate 582,28 rotate -35 rectangle -3,-4 3,4 rectangle -13,-3 -6,3 rectangle 6,-3 13,3" \
    -fill none -stroke "$RUST" -strokewidth 1.5 \
    -draw "arc 575,21 589,35 30,80" -draw "arc 571,17 593,39 30,80" \
    -stroke none -font "$SANS_BOLD" -pointsize 16 -fill white -annotate +602+36 'ГЛОНАСС/GPS' \
    tmp_bottom.png
finish tmp_bottom.png banner_bottom.ppm
