#!/bin/sh
# A record's page as a browser shows it: KESTRELONTEST --report RECORD.jsonl
# renders it, headless Chromium loads it, and the page must name the expected
# verdict in its verdict element and show that verdict's colour, no other's.
# Exits 0 or 1 with one line saying why; the screenshot is left in OUT.png and
# the document as the browser holds it in OUT.dom.html.
#
#   chromium_report.sh KESTRELONTEST RECORD.jsonl EXPECTED_VERDICT OUT.png
#
# EXPECTED_VERDICT: PASS, FAIL, ОШИБКА, "ЗАПИСЬ НЕПОЛНАЯ", "ЗАПИСЬ ПОВРЕЖДЕНА"
# or "РАБОТА НА СТЕНДЕ". CHROMIUM overrides /usr/bin/chromium.
set -u

if [ $# -ne 4 ]; then
    echo "usage: $0 KESTRELONTEST RECORD.jsonl EXPECTED_VERDICT OUT.png"
    exit 1
fi
program=$1 record=$2 expected=$3 png=$4
chromium=${CHROMIUM:-/usr/bin/chromium}

# The verdict banner's colours, as the page's style gives them.
pass='#1e7b34' fail='#c41c1c' error='#b45309' grey='#5b6270' damaged='#6b3fa0' bench='#2f5d8a'
case $expected in
    PASS) colour=$pass ;;
    FAIL) colour=$fail ;;
    ОШИБКА) colour=$error ;;
    "ЗАПИСЬ НЕПОЛНАЯ") colour=$grey ;;
    "ЗАПИСЬ ПОВРЕЖДЕНА") colour=$damaged ;;
    "РАБОТА НА СТЕНДЕ") colour=$bench ;;
    *) echo "FAIL: no colour known for the verdict '$expected'"; exit 1 ;;
esac
# ImageMagick's own convert, wherever PATH puts another program of that name first.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
for tool in "$chromium" python3 "$convert"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed"; exit 1; }
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
page=$work/page.html

if ! "$program" --report "$record" -o "$page" >"$work/report.log" 2>&1 || [ ! -s "$page" ]; then
    echo "FAIL: $program --report $record wrote no page: $(head -c 300 "$work/report.log" | tr '\n' ' ')"
    exit 1
fi

# Each run has a profile of its own: nothing from another run or user.
browse() {
    profile=$(mktemp -d "$work/profile.XXXXXX")
    timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$profile" --window-size=1000,1400 "$@" "file://$page" 2>>"$work/chromium.log"
}
if ! browse --dump-dom >"$work/dom.html" || [ ! -s "$work/dom.html" ]; then
    echo "FAIL: chromium did not load the page: $(tail -n 1 "$work/chromium.log")"
    exit 1
fi
cp "$work/dom.html" "${png%.png}.dom.html"
if ! browse --screenshot="$png" >/dev/null || [ ! -s "$png" ]; then
    echo "FAIL: chromium took no screenshot: $(tail -n 1 "$work/chromium.log")"
    exit 1
fi

# The text of the verdict element's word, as the browser's document holds it.
shown=$(python3 - "$work/dom.html" <<'EOF'
import sys
from html.parser import HTMLParser

class Verdict(HTMLParser):
    def __init__(self):
        super().__init__()
        self.depth = 0       # inside the verdict element
        self.word_depth = 0  # inside its word
        self.word = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if self.depth:
            self.depth += 1
            if self.word_depth:
                self.word_depth += 1
            elif "word" in (a.get("class") or "").split():
                self.word_depth = 1
        elif a.get("id") == "verdict":
            self.depth = 1

    def handle_endtag(self, tag):
        if self.word_depth:
            self.word_depth -= 1
        if self.depth:
            self.depth -= 1

    def handle_data(self, data):
        if self.word_depth:
            self.word.append(data)

p = Verdict()
p.feed(open(sys.argv[1], encoding="utf-8").read())
print(" ".join("".join(p.word).split()))
EOF
)
if [ "$shown" != "$expected" ]; then
    echo "FAIL: the verdict element says '${shown:-nothing}', '$expected' was expected"
    exit 1
fi

# Pixels of a colour (a small fuzz for the PNG's rounding).
pixels() {
    "$convert" "$png" -alpha off -fuzz 2% -fill black +opaque "$1" -fill white -opaque "$1" \
        -format '%[fx:round(mean*w*h)]' info:
}
# The banner is most of the page's width and a fifth of its height: tens of
# thousands of pixels. Text and small marks stay far below the threshold.
threshold=20000
seen=$(pixels "$colour")
if [ "$seen" -lt "$threshold" ]; then
    echo "FAIL: the screenshot shows $seen pixels of $expected's colour $colour, at least $threshold expected"
    exit 1
fi
for other in $pass $fail $error $grey $damaged $bench; do
    [ "$other" = "$colour" ] && continue
    n=$(pixels "$other")
    if [ "$n" -ge "$threshold" ]; then
        echo "FAIL: the screenshot shows $n pixels of $other, another verdict's colour"
        exit 1
    fi
done
echo "OK: the page shows $expected, $seen pixels of its colour $colour"
exit 0
