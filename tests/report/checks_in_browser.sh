#!/bin/sh
# Reports of real checks of the simulated unit, as a browser shows them and
# as they print: each check runs as a technician would run it, its record is
# rendered with --report, and headless Chromium must show the verdict.
#   - a passing and a failing check: PASS and FAIL in their colours;
#   - the passing record cut mid-line, as a power cut leaves it: ЗАПИСЬ
#     НЕПОЛНАЯ over what was written, said on standard error;
#   - a bench session: no unit verdict, each GSM step its own;
#   - the passing check printed on A4: at most 3 pages, page 1 with the
#     verdict, the unit's facts and the start of the table (text and picture).
#
#   checks_in_browser.sh KESTRELONTEST OUTDIR
set -u
program=$1 out=$2
here=$(dirname "$0")
records=$here/../records
chromium=${CHROMIUM:-/usr/bin/chromium}
# A fresh folder: a check never overwrites a record, so an earlier run's
# records would be the ones looked at.
rm -rf "$out" && mkdir -p "$out" || exit 1
for tool in pdfinfo pdftotext pdftoppm; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed (poppler-utils)"; exit 1; }
done
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert

"$program" --check --simulate --record "$out/pass.jsonl" >"$out/pass.txt" 2>&1
status=$?
[ $status -eq 0 ] || { echo "FAIL: the passing check exited $status: $(tail -n 3 "$out/pass.txt")"; exit 1; }

# A supply limit the simulated unit's ~12 V breaks: the check goes straight to power off.
printf '%s\n' '{"phases": [{"seconds": 3, "limits": {"supply": {"min": 9.0, "max": 11.0}}}]}' >"$out/fail-limits.json"
"$program" --check --simulate --limits "$out/fail-limits.json" --record "$out/fail.jsonl" >"$out/fail.txt" 2>&1
status=$?
[ $status -eq 1 ] || { echo "FAIL: the failing check exited $status: $(tail -n 3 "$out/fail.txt")"; exit 1; }

"$here/chromium_report.sh" "$program" "$out/pass.jsonl" PASS "$out/report-pass.png" || exit 1
"$here/chromium_report.sh" "$program" "$out/fail.jsonl" FAIL "$out/report-fail.png" || exit 1

# The passing record cut in the middle of a line a little past its half.
size=$(wc -c <"$out/pass.jsonl")
head -c $((size / 2)) "$out/pass.jsonl" >"$out/cut.jsonl"
[ "$(tail -c 1 "$out/cut.jsonl" | od -An -c | tr -d ' ')" = '\n' ] && head -c $((size / 2 + 5)) "$out/pass.jsonl" >"$out/cut.jsonl"
"$program" --report "$out/cut.jsonl" -o "$out/cut.html" 2>"$out/cut.err"
status=$?
[ $status -eq 0 ] || { echo "FAIL: --report of the cut record exited $status: $(cat "$out/cut.err")"; exit 1; }
grep -q "incomplete: the last line ([0-9]*) is cut short" "$out/cut.err" ||
    { echo "FAIL: standard error does not say the cut line: $(cat "$out/cut.err")"; exit 1; }
"$here/chromium_report.sh" "$program" "$out/cut.jsonl" "ЗАПИСЬ НЕПОЛНАЯ" "$out/report-cut.png" || exit 1

# A bench session: its banner says so; no unit verdict anywhere; its step's own verdict beside its transcript.
"$here/chromium_report.sh" "$program" "$records/bench.jsonl" "РАБОТА НА СТЕНДЕ" "$out/report-bench.png" || exit 1
said=$(python3 - "$out/report-bench.dom.html" <<'PYEOF'
import sys
from html.parser import HTMLParser

class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.classes = []  # of the elements open
        self.badges = []   # texts of the steps' verdict badges
        self.unit_verdicts = 0
        self.text = []

    def handle_starttag(self, tag, attrs):
        cls = (dict(attrs).get("class") or "").split()
        if "verdict" in cls and ("pass" in cls or "fail" in cls):
            self.unit_verdicts += 1
        self.classes.append(cls)

    def handle_endtag(self, tag):
        if self.classes:
            self.classes.pop()

    def handle_data(self, data):
        self.text.append(data)
        if self.classes and "badge" in self.classes[-1]:
            self.badges.append(data.strip())

p = Page()
p.feed(open(sys.argv[1], encoding="utf-8").read())
text = "".join(p.text)
if p.unit_verdicts:
    print("a unit verdict banner")
elif "годен" in text:
    print("the word 'годен'")
elif p.badges != ["PASS"]:
    print("step verdicts %r, ['PASS'] expected" % p.badges)
PYEOF
)
[ -z "$said" ] || { echo "FAIL: the bench session's page shows $said"; exit 1; }

# Printed on A4.
"$program" --report "$out/pass.jsonl" -o "$out/pass.html" || { echo "FAIL: no page of the passing record"; exit 1; }
rm -f "$out/report-pass.pdf" "$out"/report-pass-page-*.png
profile=$(mktemp -d) || exit 1
timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --no-pdf-header-footer \
    --print-to-pdf="$out/report-pass.pdf" "file://$(realpath "$out/pass.html")" 2>"$out/print.log"
rm -rf "$profile"
[ -s "$out/report-pass.pdf" ] || { echo "FAIL: chromium printed no PDF: $(tail -n 1 "$out/print.log")"; exit 1; }
pages=$(pdfinfo "$out/report-pass.pdf" | sed -n 's/^Pages: *//p')
[ "$pages" -ge 1 ] && [ "$pages" -le 3 ] || { echo "FAIL: the passing check prints on $pages pages, at most 3 expected"; exit 1; }
page1=$(pdftotext -f 1 -l 1 "$out/report-pass.pdf" -)
for text in PASS годен "Прибор, серийный номер" 12345 "Прошивка" "KST 1.07" "Длительность" "Оценки" "Напряжение"; do
    printf '%s' "$page1" | grep -q "$text" || { echo "FAIL: page 1 of the printed report lacks '$text'"; exit 1; }
done
pdftoppm -png -r 72 -f 1 -l 1 "$out/report-pass.pdf" "$out/report-pass-page"
png=$(ls "$out"/report-pass-page-*1.png)
# The green banner on the picture of page 1: at least 8000 pixels at 72 dpi (it is about 500 x 40).
green=$("$convert" "$png" -alpha off -fuzz 4% -fill black +opaque '#1e7b34' -fill white -opaque '#1e7b34' \
    -format '%[fx:round(mean*w*h)]' info:)
[ "$green" -ge 8000 ] || { echo "FAIL: page 1 of the printed report shows $green pixels of the PASS banner"; exit 1; }
echo "OK: PASS, FAIL, ЗАПИСЬ НЕПОЛНАЯ and a bench session shown by Chromium ($out/report-*.png); the passing check" \
     "prints on $pages pages, page 1 with its verdict and facts: $png"
