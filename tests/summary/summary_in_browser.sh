#!/bin/sh
# A summary page as a browser shows it and prints it: headless Chromium loads PAGE, its document must hold each
# figure given (the text of the element with that id), every chart must be drawn (an SVG with shapes in it, and the
# bars' and the histograms' colours on the screenshot), and printed to PDF its first page must show the charts'
# colours too, and every printed page that holds a row of the units table must hold its header row (with
# --units-pages N, the table must be printed over N pages at least). Exits 0 or 1 with one line saying why; the
# pictures are left in OUTDIR (summary.png, the screen; summary-print-N.png, the printed pages).
#
#   summary_in_browser.sh [--units-pages N] PAGE.html OUTDIR ID=TEXT...
#
# CHROMIUM overrides /usr/bin/chromium.
set -u

units_pages=0
if [ "${1:-}" = "--units-pages" ] && [ $# -ge 2 ]; then
    units_pages=$2
    shift 2
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 [--units-pages N] PAGE.html OUTDIR ID=TEXT..."
    exit 1
fi
page=$1 out=$2
shift 2
chromium=${CHROMIUM:-/usr/bin/chromium}
for tool in "$chromium" python3 convert pdftoppm pdftotext pdfinfo; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed"; exit 1; }
done
mkdir -p "$out" || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# Each run has a profile of its own: nothing from another run or user.
browse() {
    profile=$(mktemp -d "$work/profile.XXXXXX")
    timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$profile" --window-size=1000,2200 "$@" "file://$page" 2>>"$work/chromium.log"
}
if ! browse --dump-dom >"$work/dom.html" || [ ! -s "$work/dom.html" ]; then
    echo "FAIL: chromium did not load the page: $(tail -n 1 "$work/chromium.log")"
    exit 1
fi
if ! browse --screenshot="$out/summary.png" >/dev/null || [ ! -s "$out/summary.png" ]; then
    echo "FAIL: chromium took no screenshot: $(tail -n 1 "$work/chromium.log")"
    exit 1
fi
if ! browse --no-pdf-header-footer --print-to-pdf="$work/summary.pdf" >/dev/null || [ ! -s "$work/summary.pdf" ]; then
    echo "FAIL: chromium printed no PDF: $(tail -n 1 "$work/chromium.log")"
    exit 1
fi
rm -f "$out"/summary-print-*.png
if ! pdftoppm -png -r 70 "$work/summary.pdf" "$out/summary-print" 2>"$work/pdftoppm.log"; then
    echo "FAIL: pdftoppm could not read the printed page: $(tail -n 1 "$work/pdftoppm.log")"
    exit 1
fi

# The figures and the charts, as the browser's document holds them.
said=$(python3 - "$work/dom.html" "$@" <<'EOF'
import sys
from html.parser import HTMLParser

class Document(HTMLParser):
    def __init__(self):
        super().__init__()
        self.open = []          # [id, depth, text] of elements being read
        self.texts = {}
        self.depth = 0
        self.svgs = []          # shapes drawn in each chart
        self.in_svg = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.depth += 1
        if tag == "svg" and "chart" in (a.get("class") or "").split():
            self.svgs.append(0)
            self.in_svg = self.depth
        elif self.in_svg and tag in ("rect", "circle", "path", "line"):
            self.svgs[-1] += 1
        if "id" in a:
            self.open.append([a["id"], self.depth, []])

    def handle_endtag(self, tag):
        while self.open and self.open[-1][1] >= self.depth:
            id_, _, text = self.open.pop()
            self.texts[id_] = " ".join("".join(text).split())
        if self.in_svg == self.depth:
            self.in_svg = 0
        self.depth -= 1

    def handle_data(self, data):
        for element in self.open:
            element[2].append(data)

d = Document()
d.feed(open(sys.argv[1], encoding="utf-8").read())
for pair in sys.argv[2:]:
    id_, _, want = pair.partition("=")
    got = d.texts.get(id_)
    if got != " ".join(want.split()):
        print(f"FAIL: #{id_} shows '{got}', '{want}' was expected")
        sys.exit(1)
if not d.svgs:
    print("FAIL: the page has no chart")
    sys.exit(1)
empty = sum(1 for n in d.svgs if n == 0)
if empty:
    print(f"FAIL: {empty} of {len(d.svgs)} charts have nothing drawn")
    sys.exit(1)
print(f"{len(sys.argv) - 2} figures as expected, {len(d.svgs)} charts drawn")
EOF
) || { echo "$said"; exit 1; }

# Pixels of a colour (a small fuzz for the PNG's rounding).
pixels() {
    convert "$1" -alpha off -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
        -format '%[fx:round(mean*w*h)]' info:
}
# Yield bars (green, red), failure bars, histogram bins: bars at their size are thousands of pixels, where a bar
# squashed by a style meant for something else is a few hundred.
green='#1e7b34' red='#c41c1c' failures='#d9534f' blue='#3f6e9e'
for colour in $green $red $failures $blue; do
    n=$(pixels "$out/summary.png" "$colour")
    if [ "$n" -lt 2000 ]; then
        echo "FAIL: the screenshot shows $n pixels of $colour: a chart is not drawn at its size"
        exit 1
    fi
done
printed=$(ls "$out"/summary-print-*.png | wc -l)
first=$(ls "$out"/summary-print-*.png | head -n 1)
n=$(pixels "$first" "$green")
if [ "$n" -lt 100 ]; then
    echo "FAIL: the first printed page shows $n pixels of $green: printing dropped the charts' colours"
    exit 1
fi

# The units table as printed: a unit's row is its check's time and verdict; its header row names every column,
# on one line of the page's text.
row='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} +(PASS|FAIL|без итога|стенд)'
header='Прибор .* Итог .* Проверки и сеансы'
pages=$(pdfinfo "$work/summary.pdf" 2>/dev/null | sed -n 's/^Pages: *//p')
with_units=0 p=1
while [ "$p" -le "${pages:-0}" ]; do
    pdftotext -layout -f "$p" -l "$p" "$work/summary.pdf" "$work/page.txt" 2>/dev/null || : >"$work/page.txt"
    if grep -Eq "$row" "$work/page.txt"; then
        with_units=$((with_units + 1))
        if ! grep -Eq "$header" "$work/page.txt"; then
            echo "FAIL: printed page $p holds units but not the units table's header row"
            exit 1
        fi
    fi
    p=$((p + 1))
done
if [ "$with_units" -lt "$units_pages" ]; then
    echo "FAIL: the units table is printed on $with_units pages, $units_pages at least were expected"
    exit 1
fi
echo "OK: $said; printed on $printed pages, the units table's header on each of its $with_units; pictures in $out"
exit 0
