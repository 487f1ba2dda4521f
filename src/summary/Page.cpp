// The summary's page and text (Page.h). Everything from a record goes through the report's escaping: it is text,
// never markup.
#include "summary/Page.h"

#include "summary/Charts.h"

#include "platform/TerminalText.h"
#include "report/Html.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace summary {
namespace {

using report::html::esc;
using report::html::orDash;

// Print rules: A4 with 12 mm margins. print-color-adjust keeps the colours of tiles, share bars,
// kind swatches and table cells on paper, and break-inside keeps rows, figures and headings whole
// across pages.
const char *const Style = R"(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt; color: #111;
       max-width: 186mm; margin: 0 auto; padding: 4mm 0; }
h1 { font-size: 13pt; margin: 0 0 2mm; font-weight: normal; }
h2 { font-size: 12pt; margin: 6mm 0 2mm; border-bottom: 1px solid #999; }
h3 { font-size: 10.5pt; margin: 4mm 0 1mm; }
p { margin: 1mm 0 2mm; }
.meta { color: #444; }
.tiles { display: grid; grid-template-columns: repeat(3, 1fr); gap: 2mm; margin: 3mm 0; }
.tile { border: 1px solid #bbb; padding: 2mm 3mm; }
.tile .t { display: block; color: #444; }
.tile .n { display: block; font-size: 20pt; font-weight: bold; line-height: 1.2; }
.tile .s { display: block; color: #444; font-size: 9pt; }
.tile.good .n { color: #14612a; } .tile.bad .n { color: #9b1010; }
table { width: 100%; border-collapse: collapse; overflow-wrap: break-word; margin: 1mm 0 2mm; }
th, td { border: 1px solid #bbb; padding: 0.8mm 1.5mm; text-align: left; vertical-align: top; }
th { background: #eee; font-weight: bold; }
td.r, th.r { text-align: right; } td.r, td.limits { white-space: nowrap; }
table.units { table-layout: fixed; }
col.u-serial { width: 11%; } col.u-n { width: 9%; } col.u-verdict { width: 12%; }
table.units th { font-size: 9pt; }
thead { display: table-header-group; }
ul.runs { list-style: none; margin: 0; padding: 0; }
ul.runs li { overflow-wrap: anywhere; }
ul.runs .when { white-space: nowrap; color: #444; }
.k { display: inline-block; width: 2.6mm; height: 2.6mm; margin-right: 1mm; vertical-align: baseline; }
td.low { color: #9b1010; font-weight: bold; }
p.why { color: #444; font-size: 9pt; margin: 0 0 1mm; }
td.pass, .pass { color: #14612a; font-weight: bold; } td.fail, .fail { color: #9b1010; font-weight: bold; }
td.none { color: #666; }
td:first-child, td.yield { white-space: nowrap; }
.share { display: inline-block; width: 14mm; height: 2.6mm; background: #f1d3d3; vertical-align: middle;
         margin-right: 1.5mm; }
.share span { display: block; height: 100%; background: #1e7b34; }
.id { color: #666; font-size: 8.5pt; overflow-wrap: anywhere; }
figure { margin: 2mm 0 3mm; break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 1mm; }
svg.chart { width: 100%; height: auto; display: block; }
.pair { display: grid; grid-template-columns: 1fr 1fr; gap: 3mm; }
.pair .label { color: #444; font-size: 9pt; }
section.measure { break-inside: avoid; }
ul { margin: 1mm 0; padding-left: 6mm; }
@media print {
  body { max-width: none; padding: 0; }
  .tile, .share, .share span, .k, th, td { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  tr, figure, h2, h3, .tiles { break-inside: avoid; }
  h2, h3, p.meta { break-after: avoid-page; }
}
)";

// A short name for the many integer cells passed to arg().
QString number(int n)
{
    return QString::number(n);
}

// NoTime prints as a dash; any other time prints as the local date to the minute.
QString localTime(LocalTime &local, qint64 ms)
{
    return ms == NoTime ? QStringLiteral("—") : local.text(ms, QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Non-finite values print as a dash. Example: -0.0004 with 3 decimals is below 0.0005, so it
// becomes 0 and prints "0.000".
QString fixed(double v, int decimals)
{
    if (!std::isfinite(v))
        return QStringLiteral("—");
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0; // no "-0.000"
    // Example: 12345678 prints as "1.235e+07".
    if (std::fabs(v) >= 1e6)
        return QString::number(v, 'g', 4); // not three hundred digits of a value near the largest double
    return QString::number(v, 'f', decimals);
}

// Means and deviations: enough decimals for a volt's thousandths.
QString stat(double v, const QString &unit)
{
    // A non-finite value prints as a dash, still followed by the unit.
    return fixed(v, 3) + report::html::unitText(unit);
}

QString limitsOf(const Measure &m)
{
    // Both limits give "lower…upper" followed by the unit, one limit gives "≥ lower" or "≤ upper",
    // and none gives a dash. Each number goes through report::html::num.
    const bool lo = std::isfinite(m.lower), hi = std::isfinite(m.upper);
    const QString unit = report::html::unitText(m.unit);
    if (lo && hi)
        return report::html::num(m.lower, m.unit) + QStringLiteral("…") + report::html::num(m.upper, m.unit) + unit;
    if (lo)
        return QStringLiteral("≥ ") + report::html::num(m.lower, m.unit) + unit;
    if (hi)
        return QStringLiteral("≤ ") + report::html::num(m.upper, m.unit) + unit;
    return QStringLiteral("—");
}

QString itemHtml(const FailedItem &item)
{
    // An item with no subject (the step itself failed) shows a dash in the item column.
    return item.subject.isEmpty() ? QStringLiteral("—") : report::html::channelCaption(item.subject);
}

QString verdictCell(const QString &verdict)
{
    // Only the exact texts PASS and FAIL are coloured. Any other verdict, the empty one included,
    // reads "без итога".
    if (verdict == u"PASS")
        return QStringLiteral("<td class=\"pass\">PASS</td>");
    if (verdict == u"FAIL")
        return QStringLiteral("<td class=\"fail\">FAIL</td>");
    return QStringLiteral("<td class=\"none\">без итога</td>");
}

QString link(const QString &target, const QString &pageDirectory)
{
    // The path is made relative to the page's directory, so the links still work when that
    // directory is moved as a whole. Percent-encoding keeps the '/' separators, and the result is
    // escaped for the attribute.
    const QString relative = QDir(pageDirectory).relativeFilePath(target);
    return esc(QString::fromLatin1(QUrl::toPercentEncoding(relative, "/")));
}

// "цель 95 %" or that none was given.
QString targetText(const ShowOptions &show)
{
    // Uses 'g' with 4 digits: 95 gives "цель 95 %" and 99.5 gives "цель 99.5 %". A negative target
    // means none was given.
    return show.yieldTarget >= 0 ? QStringLiteral("цель %1 %").arg(QString::number(show.yieldTarget, 'g', 4))
                                 : QStringLiteral("цель не задана (--target)");
}

// The rules a section's note and the page's foot both state, each said once here.
QString kindsRule()
{
    // The kind names come from charts::kindText, so this list and the charts name the kinds alike.
    return QStringLiteral("Виды отказов: %1 — канал фазы за пределами; %2 — у канала фазы нет отсчётов или неполных "
                          "ответов больше допустимого; %3 — сам этап (лампа осталась красной, нет версии прошивки); "
                          "канал вне пределов и без отсчётов — два отказа")
        .arg(charts::kindText(FailureKind::OutOfLimits), charts::kindText(FailureKind::NoReadings),
             charts::kindText(FailureKind::StepFailed));
}

QString ppkRule()
{
    return QStringLiteral("Ppk = min(ВГ − среднее, среднее − НГ) / 3σ, с одним пределом — по нему (НГ, ВГ — нижний и "
                          "верхний пределы); σ — выборочное стандартное отклонение значений приборов (n − 1)");
}

QString cpkRule()
{
    return QStringLiteral("Cpk — то же с кратковременным σ кр. = MR̄ / 1.128, MR̄ — средний модуль разности значений "
                          "соседних приборов в порядке их первых проверок");
}

QString notComputedRule()
{
    // CapabilityMinUnits is filled in, so the text follows that constant.
    return QStringLiteral("Ppk и Cpk не вычисляются при числе приборов меньше %1, без пределов и при σ не больше "
                          "разрешения (шаг преобразователя прибора для канала): вместо них прочерк и причина")
        .arg(CapabilityMinUnits);
}

// `target` already as text: the measurements' note gives it an id of its own.
QString capabilityRule(const QString &target)
{
    // `target` is markup when measures passes its span, and plain text when rules passes it.
    // DefaultCapabilityTarget is printed with two decimals.
    return QStringLiteral("Ppk и Cpk ниже %1 (--capability-target, по умолчанию %2) отмечены словом «ниже» и красным")
        .arg(target, QString::number(DefaultCapabilityTarget, 'f', 2));
}

QString yieldRule(const ShowOptions &show)
{
    return QStringLiteral("Выход с первой проверки — %1: карточка красная ниже цели, зелёная не ниже, без цели — без "
                          "цвета; цель на графике по дням — пунктир")
        .arg(targetText(show));
}

// Six tiles in the three-column grid. Each figure and sub-figure carries an id, so its value can
// be picked out of the page.
void tiles(QString &out, const Summary &s, const ShowOptions &show)
{
    const Tally &t = s.total;
    // An empty cls gives class "tile" alone, otherwise "tile good" or "tile bad". title is UTF-8
    // source text. id, figure and sub are filled in one arg() pass.
    const auto tile = [&out](const char *cls, const char *title, const QString &id, const QString &figure,
                             const QString &sub) {
        out += QStringLiteral("<div class=\"tile%1\"><span class=\"t\">%2</span><span class=\"n\" id=\"%3\">%4</span>"
                              "<span class=\"s\">%5</span></div>\n")
                   .arg(*cls ? QLatin1Char(' ') + QLatin1String(cls) : QString(), QString::fromUtf8(title), id, figure,
                        sub);
    };
    out += QLatin1String("<div class=\"tiles\">\n");
    tile("", "Проверено приборов", QStringLiteral("units"), QString::number(t.units),
         QStringLiteral("с итогом проверки; проверок: <span id=\"checks\">%1</span>").arg(t.checks));
    // Red only below a stated target: a yield is judged against what the line is meant to reach.
    const bool judged = show.yieldTarget >= 0 && t.units > 0;
    // Compared without division: 47 of 50 against 95 % gives 4700 < 4750, so the yield is below.
    // judged needs both a target and at least one unit.
    const bool below = judged && 100.0 * t.firstPass < show.yieldTarget * t.units;
    tile(!judged ? "" : below ? "bad" : "good", "Годны с первой проверки", QStringLiteral("first-pass-yield"),
         percentText(t.firstPass, t.units),
         QStringLiteral("<span id=\"first-pass\">%1</span> из %2; <span id=\"yield-target\">%3</span>%4")
             .arg(t.firstPass)
             .arg(t.units)
             .arg(targetText(show), below ? QStringLiteral(" — ниже цели") : QString()));
    tile("", "Годны в итоге", QStringLiteral("final-yield"), percentText(t.finalPass, t.units),
         QStringLiteral("<span id=\"final-pass\">%1</span> из %2, по последней проверке").arg(t.finalPass).arg(t.units));
    tile("", "Повторных проверок", QStringLiteral("retests"), QString::number(t.retests),
         QStringLiteral("приборов: <span id=\"units-retested\">%1</span>").arg(s.unitsRetested));
    // Red whenever any check ended without a verdict, whether or not a target is set.
    tile(t.couldNot > 0 ? "bad" : "", "Не удалось проверить", QStringLiteral("could-not"), QString::number(t.couldNot),
         QStringLiteral("проверок без итога (ERROR или прервана); приборов только без итога: %1").arg(s.unitsUnchecked));
    tile("", "Сеансов на стенде", QStringLiteral("bench-sessions"), QString::number(s.benchSessions),
         QStringLiteral("приборов: <span id=\"bench-units\">%1</span>; в выход годных не входят").arg(s.benchUnits));
    out += QLatin1String("</div>\n");
}

// A green bar inside a red track, its width the share with one decimal: 3 of 4 gives a width of
// 75.0 %. No units gives a dash.
QString yieldBar(int part, int whole)
{
    if (whole <= 0)
        return QStringLiteral("—");
    return QStringLiteral("<span class=\"share\"><span style=\"width:%1%\"></span></span>%2")
        .arg(QString::number(100.0 * part / whole, 'f', 1), percentText(part, whole));
}

// One table per grouping (days or stations). Caption and id are filled in first, then one row per
// Tally in the order given.
void groups(QString &out, const char *id, const char *caption, const std::vector<std::pair<QString, Tally>> &rows)
{
    out += QStringLiteral("<table id=\"%1\"><tr><th>%2</th><th class=\"r\">Приборов</th><th class=\"r\">Годны с "
                          "первой</th><th>Выход с первой</th><th class=\"r\">Годны в итоге</th>"
                          "<th class=\"r\">Проверок</th><th class=\"r\">Повторных</th><th class=\"r\">Без итога</th>"
                          "</tr>\n")
               .arg(QLatin1String(id), QString::fromUtf8(caption));
    // One pass of arg(): a name from a record may hold "%1" itself.
    for (const auto &[name, t] : rows)
        out += QStringLiteral("<tr><td>%1</td><td class=\"r\">%2</td><td class=\"r\">%3</td><td class=\"yield\">%4</td>"
                              "<td class=\"r\">%5</td><td class=\"r\">%6</td><td class=\"r\">%7</td>"
                              "<td class=\"r\">%8</td></tr>\n")
                   .arg(orDash(name), number(t.units), number(t.firstPass), yieldBar(t.firstPass, t.units),
                        number(t.finalPass), number(t.checks), number(t.retests), number(t.couldNot));
    out += QLatin1String("</table>\n");
}

QString kindHtml(FailureKind kind)
{
    return QStringLiteral("<span class=\"k\" style=\"background:%1\"></span>%2")
        .arg(QLatin1String(charts::kindColour(kind)), charts::kindText(kind));
}

// The heading is always written. With failures present, it is followed by the table by kind, the
// Pareto chart and the full table of items in s.failures order.
void failures(QString &out, const Summary &s)
{
    out += QStringLiteral("<h2>Чаще всего не годны</h2>\n");
    if (s.failures.empty()) {
        out += QStringLiteral("<p>Отказов нет.</p>\n");
        return;
    }
    out += QStringLiteral("<p class=\"meta\">Отказов всего: <span id=\"failures-total\">%1</span>, в проверках с "
                          "итогом (повторные тоже); пункт считается раз за проверку. %2. Линия — накопленная доля.</p>\n")
               .arg(number(s.failureTotal), kindsRule());
    out += QStringLiteral("<table id=\"failure-kinds\"><tr><th>Вид отказа</th><th class=\"r\">Отказов</th>"
                          "<th class=\"r\">Доля</th></tr>\n");
    // The kinds in a fixed order, each count looked up by the enum's value in failuresByKind.
    for (const FailureKind k : {FailureKind::OutOfLimits, FailureKind::NoReadings, FailureKind::StepFailed}) {
        const int count = s.failuresByKind[size_t(k)];
        out += QStringLiteral("<tr><td>%1</td><td class=\"r\">%2</td><td class=\"r\">%3</td></tr>\n")
                   .arg(kindHtml(k), number(count), percentText(count, s.failureTotal));
    }
    out += QLatin1String("</table>\n");
    out += QStringLiteral("<figure>") + charts::pareto(s.failures, s.failureTotal) + QStringLiteral("</figure>\n");
    out += QStringLiteral("<table id=\"pareto\"><tr><th class=\"r\">№</th><th>Этап</th><th>Что</th><th>Вид</th>"
                          "<th class=\"r\">Отказов</th><th class=\"r\">Доля</th><th class=\"r\">Накопленная</th></tr>\n");
    // A running sum for the cumulative column: counts 5 and 3 of a total of 10 give 50 % and 80 %.
    int cumulative = 0;
    for (size_t i = 0; i < s.failures.size(); ++i) {
        const FailureCount &f = s.failures[i];
        cumulative += f.count;
        // The extra class "count" marks the cell that holds the item's count.
        out += QStringLiteral("<tr><td class=\"r\">%1</td><td>%2</td><td>%3</td><td>%4</td><td class=\"r count\">%5</td>"
                              "<td class=\"r\">%6</td><td class=\"r\">%7</td></tr>\n")
                   .arg(number(int(i) + 1), orDash(f.item.step), itemHtml(f.item), kindHtml(f.item.kind),
                        number(f.count), percentText(f.count, s.failureTotal), percentText(cumulative, s.failureTotal));
    }
    out += QLatin1String("</table>\n");
}

// Why an index was not computed, in words.
QString whyText(NotComputed why, const Measure &m)
{
    // No gives an empty text; callers ask only for the other reasons.
    switch (why) {
    case NotComputed::No: break;
    case NotComputed::TooFew: return QStringLiteral("приборов меньше %1").arg(CapabilityMinUnits);
    case NotComputed::NoLimits: return QStringLiteral("нет пределов");
    case NotComputed::NoSpread:
        // NoSpread names the converter step, with two significant digits, when the measure has a
        // resolution; otherwise it says there is no spread.
        return m.resolution > 0 ? QStringLiteral("σ не больше шага преобразователя (%1)")
                                      .arg(QString::number(m.resolution, 'g', 2) + report::html::unitText(m.unit))
                                : QStringLiteral("разброса нет");
    }
    return {};
}

// An index's cell: its value, marked in words and colour below the target; a dash when not computed.
QString indexCell(const char *cls, double value, NotComputed why, double target)
{
    // The cls class ("ppk" or "cpk") is kept in every case. With target 1.33, a value of 1.00
    // prints "1.00 ниже 1.33" in the low class.
    if (why != NotComputed::No)
        return QStringLiteral("<td class=\"r none %1\">—</td>").arg(QLatin1String(cls));
    if (value < target)
        return QStringLiteral("<td class=\"r low %1\">%2 ниже %3</td>")
            .arg(QLatin1String(cls), fixed(value, 2), QString::number(target, 'f', 2));
    return QStringLiteral("<td class=\"r %1\">%2</td>").arg(QLatin1String(cls), fixed(value, 2));
}

// "10.0 %", "0.14 %": a small share keeps two digits.
QString shareText(double share)
{
    if (!std::isfinite(share))
        return QStringLiteral("—");
    // Zero, and shares from 1 % up, print with one decimal. Between them, two significant digits
    // are kept: 0.0014 gives "0.14 %". Above zero but under 0.01 %, the text is "< 0.01 %".
    const double percent = 100 * share;
    // A normal fit's tail far out is no figure anyone acts on.
    if (percent > 0 && percent < 0.01)
        return QStringLiteral("< 0.01 %");
    return (percent == 0 || percent >= 1 ? QString::number(percent, 'f', 1) : QString::number(percent, 'g', 2))
           + QStringLiteral(" %");
}

// One section per measure: its statistics row, a note on any index not computed, and the two
// charts when there are points.
void measures(QString &out, const Summary &s, const ShowOptions &show)
{
    out += QStringLiteral("<h2>Измерения</h2>\n");
    if (s.measures.empty()) {
        out += QStringLiteral("<p>Оцениваемых измерений нет.</p>\n");
        return;
    }
    // The four rules fill %1…%4. The capability target sits in a span with its own id.
    out += QStringLiteral("<p class=\"meta\">Значение прибора — среднее его отсчётов канала в этой фазе при первой "
                          "проверке прибора с итогом. %1. %2. %3. %4. Ожидаемая доля вне пределов — по нормальному "
                          "закону со средним и σ. Пунктир — среднее.</p>\n")
               .arg(ppkRule(), cpkRule(),
                    capabilityRule(QStringLiteral("<span id=\"capability-target\">%1</span>")
                                       .arg(QString::number(show.capabilityTarget, 'f', 2))),
                    notComputedRule());
    for (const Measure &m : s.measures) {
        const Capability &c = m.cap;
        // Step and channel are escaped into data attributes, and shown in the heading through
        // channelCaption and orDash.
        out += QStringLiteral("<section class=\"measure\" data-step=\"%1\" data-channel=\"%2\">\n<h3>%3 — %4</h3>\n")
                   .arg(esc(m.step), esc(m.channel), report::html::channelCaption(m.channel), orDash(m.step));
        // When there are points, the outside cell adds the observed share: 2 outside of 20 gives
        // "2, 10.0 %".
        out += QStringLiteral("<table class=\"stats\"><tr><th class=\"r\">Приборов</th><th class=\"r\">Среднее</th>"
                              "<th class=\"r\">σ</th><th class=\"r\">σ кр.</th><th class=\"r\">Ppk</th>"
                              "<th class=\"r\">Cpk</th><th>Пределы</th><th class=\"r\">Вне пределов</th>"
                              "<th class=\"r\">Ожидаемо вне</th></tr>\n<tr><td class=\"r n\">%1</td>"
                              "<td class=\"r mean\">%2</td><td class=\"r sigma\">%3</td>"
                              "<td class=\"r sigma-within\">%4</td>%5%6<td class=\"limits\">%7</td>"
                              "<td class=\"r outside\">%8</td><td class=\"r expected\">%9</td></tr></table>\n")
                   .arg(number(c.n), stat(c.mean, m.unit), stat(c.sigma, m.unit), stat(c.sigmaWithin, m.unit),
                        indexCell("ppk", c.ppk, c.ppkWhy, show.capabilityTarget),
                        indexCell("cpk", c.cpk, c.cpkWhy, show.capabilityTarget), limitsOf(m),
                        m.points.empty() ? number(m.outside)
                                         : number(m.outside) + QStringLiteral(", ")
                                               + shareText(double(m.outside) / double(m.points.size())),
                        shareText(c.expectedOutside));
        QStringList notes;
        // One note when both indices were not computed for the same reason; otherwise one note per
        // index not computed.
        if (c.ppkWhy != NotComputed::No && c.ppkWhy == c.cpkWhy)
            notes << QStringLiteral("Ppk и Cpk не вычислены: ") + whyText(c.ppkWhy, m);
        else {
            if (c.ppkWhy != NotComputed::No)
                notes << QStringLiteral("Ppk не вычислен: ") + whyText(c.ppkWhy, m);
            if (c.cpkWhy != NotComputed::No)
                notes << QStringLiteral("Cpk не вычислен: ") + whyText(c.cpkWhy, m);
        }
        // Non-finite readings counted by the measure and by its capability are summed into one
        // note.
        if (m.nonFinite + c.nonFinite > 0)
            notes << QStringLiteral("отсчётов не числом (бесконечность, NaN) не учтено: %1").arg(m.nonFinite + c.nonFinite);
        if (!notes.isEmpty())
            out += QStringLiteral("<p class=\"why\">") + notes.join(QStringLiteral("; ")) + QStringLiteral(".</p>\n");
        // With no points there are no charts, and the section ends here.
        if (m.points.empty()) {
            out += QStringLiteral("</section>\n");
            continue;
        }
        out += QStringLiteral("<div class=\"pair\"><figure><span class=\"label\">Распределение по приборам</span>")
               + charts::histogram(m)
               + QStringLiteral("</figure><figure><span class=\"label\">По времени проверки (красные — отсчёт вне "
                                "пределов)</span>")
               + charts::drift(m) + QStringLiteral("</figure></div>\n</section>\n");
    }
}

// A run of a unit, linked to its report when one was rendered beside its record, else to the record itself.
QString runItem(const UnitRun &r, const QString &pageDirectory, LocalTime &local)
{
    // A bench session is shown as such whatever its verdict.
    const QString verdict = r.bench                  ? QStringLiteral("стенд")
                            : r.verdict == u"PASS"   ? QStringLiteral("<span class=\"pass\">PASS</span>")
                            : r.verdict == u"FAIL"   ? QStringLiteral("<span class=\"fail\">FAIL</span>")
                                                     : QStringLiteral("без итога");
    const QString name = esc(QFileInfo(r.record).fileName());
    // Links to the report when one exists, labelled "протокол" with the record's file name beside
    // it. Otherwise links to the record itself, named by its file name.
    const QString target = r.report.isEmpty() ? r.record : r.report;
    return QStringLiteral("<li><span class=\"when\">%1</span> %2 <a href=\"%3\">%4</a>%5</li>")
        .arg(localTime(local, r.ms), verdict, link(target, pageDirectory),
             r.report.isEmpty() ? name : QStringLiteral("протокол"),
             r.report.isEmpty() ? QString() : QStringLiteral(" <span class=\"id\">%1</span>").arg(name));
}

void units(QString &out, const Summary &s, const QString &pageDirectory, LocalTime &local, const ShowOptions &show)
{
    out += QStringLiteral("<h2>Приборы</h2>\n");
    if (s.units.empty()) {
        out += QStringLiteral("<p>Приборов нет.</p>\n");
        return;
    }
    // The period is long when the first and last checks lie more than LongPeriodDays days apart,
    // counted in ms. With no first time it is never long.
    const bool longPeriod = s.firstMs != NoTime && s.lastMs - s.firstMs > LongPeriodDays * 24 * 3600000LL;
    // Only for a long period, and without --all-units, is the table cut down to remarkable units.
    const bool some = longPeriod && !show.allUnits;
    int listed = 0;
    // Counts what the table will show: every unit, or only the remarkable ones (a bool adds 0 or
    // 1).
    for (const UnitRow &u : s.units)
        listed += !some || u.remarkable();
    if (some)
        out += QStringLiteral("<p class=\"meta\" id=\"units-shown\">Период длиннее %1 дней: показаны приборы, не годные "
                              "хоть раз, проверенные повторно или не проверенные — %2 из %3 (все — с --all-units).</p>\n")
                   .arg(LongPeriodDays)
                   .arg(listed)
                   .arg(s.units.size());
    out += QStringLiteral("<table id=\"units-table\" class=\"units\"><colgroup><col class=\"u-serial\"><col class=\"u-n\">"
                          "<col class=\"u-n\"><col class=\"u-n\"><col class=\"u-verdict\"><col></colgroup>\n"
                          "<thead><tr><th>Прибор</th><th class=\"r\">С итогом</th><th class=\"r\">Без итога</th>"
                          "<th class=\"r\">На стенде</th><th>Итог</th><th>Проверки и сеансы (протокол или запись)</th>"
                          "</tr></thead>\n<tbody>\n");
    for (const UnitRow &u : s.units) {
        if (some && !u.remarkable())
            continue;
        QString runs = QStringLiteral("<ul class=\"runs\">");
        for (const UnitRun &r : u.runs)
            runs += runItem(r, pageDirectory, local);
        runs += QStringLiteral("</ul>");
        // A unit with checks shows its verdict. One with only checks that ended without a verdict
        // shows "не проверен". Any other unit shows "только стенд".
        out += QStringLiteral("<tr><td>%1</td><td class=\"r\">%2</td><td class=\"r\">%3</td><td class=\"r\">%4</td>%5"
                              "<td>%6</td></tr>\n")
                   .arg(orDash(u.serial), number(u.checks), number(u.couldNot), number(u.bench),
                        u.checks > 0     ? verdictCell(u.verdict)
                        : u.couldNot > 0 ? QStringLiteral("<td class=\"none\">не проверен</td>")
                                         : QStringLiteral("<td class=\"none\">только стенд</td>"),
                        runs);
    }
    out += QLatin1String("</tbody></table>\n");
}

// The identities that are a production fault, a line each: one shared by units, a unit's IMEI that changed.
QStringList identityFlags(const Summary &s)
{
    // Plain text lines. The page escapes each one, and renderText passes them through
    // terminal::printable with its other lines.
    QStringList lines;
    for (const SharedIdentity &d : s.shared)
        lines << QStringLiteral("%1 %2 у разных приборов: %3").arg(d.what, d.value, d.serials.join(QStringLiteral(", ")));
    for (const UnitRow &u : s.units)
        if (u.imeis.size() > 1)
            lines << QStringLiteral("Прибор %1: IMEI сменился между проверками: %2")
                         .arg(u.serial, u.imeis.join(QStringLiteral(" → ")));
    return lines;
}

void identities(QString &out, const Summary &s)
{
    // Only units whose identity was read (its time is known) get a row. With none, the whole
    // section is left out.
    std::vector<const UnitRow *> read;
    for (const UnitRow &u : s.units)
        if (u.identity.ms != NoTime)
            read.push_back(&u);
    if (read.empty())
        return;
    out += QStringLiteral("<h2>Модемы и SIM-карты</h2>\n");
    const QStringList flags = identityFlags(s);
    if (flags.isEmpty()) {
        out += QStringLiteral("<p id=\"identity-flags\">Общих IMEI и ICCID нет, IMEI ни у одного прибора не "
                              "сменился.</p>\n");
    } else {
        out += QStringLiteral("<ul id=\"identity-flags\" class=\"fail\">");
        for (const QString &line : flags)
            out += QStringLiteral("<li>") + esc(line) + QStringLiteral("</li>");
        out += QStringLiteral("</ul>\n");
    }
    out += QStringLiteral("<table id=\"identities\"><thead><tr><th>Прибор</th><th>IMEI</th><th>ICCID</th></tr></thead>"
                          "\n<tbody>\n");
    for (const UnitRow *u : read)
        out += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>\n")
                   .arg(orDash(u->serial), orDash(u->identity.imei), orDash(u->identity.iccid));
    out += QLatin1String("</tbody></table>\n");
}

// "повреждены: 1, копии записей: 2": the files left out, counted by reason.
QString leftOutCounts(const std::vector<LeftOut> &leftOut)
{
    // A linear search over the few reasons. Sorting the pairs then orders them by reason.
    std::vector<std::pair<LeftOutReason, int>> counts;
    for (const LeftOut &l : leftOut) {
        const auto c = std::find_if(counts.begin(), counts.end(), [&l](const auto &c) { return c.first == l.reason; });
        if (c == counts.end())
            counts.emplace_back(l.reason, 1);
        else
            ++c->second;
    }
    std::sort(counts.begin(), counts.end());
    QStringList parts;
    for (const auto &[reason, n] : counts)
        parts << reasonTextRu(reason) + QStringLiteral(": ") + number(n);
    return parts.join(QStringLiteral(", "));
}

void skipped(QString &out, const std::vector<LeftOut> &leftOut)
{
    if (leftOut.empty())
        return;
    // The counts read "reason: n" through reasonTextRu and are escaped as a whole.
    out += QStringLiteral("<h2>Не учтено</h2>\n<p>Файлов не учтено: <span id=\"left-out\">%1</span> (%2).</p>\n"
                          "<ul id=\"skipped\">\n")
               .arg(number(int(leftOut.size())), esc(leftOutCounts(leftOut)));
    // Path and reason are escaped as text.
    for (const LeftOut &l : leftOut)
        out += QStringLiteral("<li>%1: %2</li>\n").arg(esc(l.path), esc(l.whyRu));
    out += QLatin1String("</ul>\n");
}

void rules(QString &out, const ShowOptions &show)
{
    // The fixed rules come first, then the rules shared with the section notes, each closed by a
    // full stop.
    out += QStringLiteral(
        "<h2>Как считается</h2>\n<ul id=\"rules\">\n"
        "<li>Итог проверки — годен (PASS) или не годен (FAIL) по правилу итога записи: результат PASS при хотя бы "
        "одном не прошедшем пункте — не годен; неудачное отключение модуля GSM (шаг без оценки) годности не "
        "отменяет. Проверка без итога (прогон со статусом ERROR или запись без конца) — «не удалось проверить»: в "
        "выход годных не входит ни в числитель, ни в знаменатель.</li>\n"
        "<li>Выход с первой проверки — доля приборов, годных при первой проверке с итогом среди всех записей: "
        "прибор, впервые проверенный до периода, в нём не считается, его проверки — повторные. Выход в итоге — доля "
        "приборов, годных при последней проверке с итогом в периоде (в строке дня — в тот день). Повторные — "
        "проверки с итогом после первой.</li>\n"
        "<li>По дням (местная дата начала проверки) и по станциям прибор считается там, где была его первая "
        "проверка; проверки, повторные и проверки без итога — там, где были они.</li>\n"
        "<li>Сеансы на стенде — не проверки: считаются по приборам отдельно.</li>\n");
    // The capability target is plain text with two decimals here, without the span the measures'
    // note gives it.
    for (const QString &rule : {kindsRule(), ppkRule(), cpkRule(), notComputedRule(),
                                capabilityRule(QString::number(show.capabilityTarget, 'f', 2)), yieldRule(show)})
        out += QStringLiteral("<li>") + rule + QStringLiteral(".</li>\n");
    out += QLatin1String("</ul>\n");
}

// "Входы и выходы, фаза 1 — supply: n 10, среднее 12.000 V, σ 0.200 V, σ кр. 0.089 V, Ppk 1.00 ниже 1.33, Cpk 2.26".
QString capabilityLine(const Measure &m, double target)
{
    // Plain text for renderText; nothing here is escaped.
    const Capability &c = m.cap;
    QString line = QStringLiteral("%1 — %2: n %3, среднее %4, σ %5, σ кр. %6")
                       .arg(m.step, m.channel, number(c.n), stat(c.mean, m.unit), stat(c.sigma, m.unit),
                            stat(c.sigmaWithin, m.unit));
    // Appends ", Ppk 1.00", with " ниже 1.33" added when the value is below the target.
    const auto index = [&](const char *name, double value) {
        return QStringLiteral(", %1 %2%3").arg(QLatin1String(name), fixed(value, 2),
                                               value < target ? QStringLiteral(" ниже ") + QString::number(target, 'f', 2)
                                                              : QString());
    };
    if (c.ppkWhy != NotComputed::No && c.ppkWhy == c.cpkWhy) {
        line += QStringLiteral("; Ppk, Cpk не вычислены: ") + whyText(c.ppkWhy, m);
    } else {
        line += c.ppkWhy == NotComputed::No ? index("Ppk", c.ppk) : QStringLiteral("; Ppk не вычислен: ") + whyText(c.ppkWhy, m);
        line += c.cpkWhy == NotComputed::No ? index("Cpk", c.cpk) : QStringLiteral("; Cpk не вычислен: ") + whyText(c.cpkWhy, m);
    }
    if (m.nonFinite + c.nonFinite > 0)
        line += QStringLiteral("; не числом, не учтено: %1").arg(m.nonFinite + c.nonFinite);
    return line;
}

} // namespace

// Gives "step: subject", or the step alone when there is no subject.
QString itemText(const FailedItem &item)
{
    return item.subject.isEmpty() ? item.step : item.step + QStringLiteral(": ") + item.subject;
}

// Builds the whole page as one string, sections in their order on the page, and returns it as
// UTF-8 to match the meta charset.
QByteArray renderPage(const Summary &s, const std::vector<LeftOut> &leftOut, const QStringList &inputs,
                      const QString &pageDirectory, const ShowOptions &show)
{
    LocalTime local;
    QString out;
    out += QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">\n<title>Тест Kestrelon "
                          "1.0 — сводка</title>\n<style>");
    out += QLatin1String(Style);
    out += QStringLiteral("</style></head>\n<body>\n<h1>Тест Kestrelon 1.0 — сводка по записям</h1>\n");
    // Without bounds the period reads "все записи". With only a start, the text ends in a space
    // that trimmed() removes below.
    QString period = QStringLiteral("все записи");
    if (s.period.since.isValid() || s.period.until.isValid())
        period = (s.period.since.isValid() ? QStringLiteral("с ") + s.period.since.toString(Qt::ISODate) + QLatin1Char(' ')
                                           : QString())
                 + (s.period.until.isValid() ? QStringLiteral("по ") + s.period.until.toString(Qt::ISODate) : QString());
    QStringList where;
    // Each input path is escaped before joining.
    for (const QString &i : inputs)
        where << esc(i);
    out += QStringLiteral("<p class=\"meta\">Период: <span id=\"period\">%1</span>; проверки с %2 по %3 (местное "
                          "время); станций: %4.<br>Записи: %5</p>\n")
               .arg(period.trimmed(), localTime(local, s.firstMs), localTime(local, s.lastMs), number(int(s.byStation.size())),
                    where.join(QStringLiteral(", ")));
    tiles(out, s, show);
    // With no units having a verdict and no failed checks, a line says the period holds no check
    // records; the tiles still show zeros.
    if (s.total.units == 0 && s.total.couldNot == 0)
        out += QStringLiteral("<p>За период нет записей проверок.</p>\n");

    // The day and station sections appear only when they have groups.
    if (!s.byDay.empty()) {
        out += QStringLiteral("<h2>По дням</h2>\n<p class=\"meta\">Столбцы — приборы по дню первой проверки; линия — "
                              "выход с первой проверки по дням; %1.</p>\n<figure>")
                   .arg(targetText(show))
               + charts::yieldByDay(s.byDay, show.yieldTarget) + QStringLiteral("</figure>\n");
        groups(out, "days", "День", s.byDay);
    }
    if (!s.byStation.empty()) {
        out += QStringLiteral("<h2>По станциям</h2>\n");
        groups(out, "stations", "Станция", s.byStation);
    }
    failures(out, s);
    measures(out, s, show);
    units(out, s, pageDirectory, local, show);
    identities(out, s);
    skipped(out, leftOut);
    rules(out, show);
    out += QLatin1String("</body></html>\n");
    return out.toUtf8();
}

namespace {

// A field as RFC 4180 has it: quoted, its quotes doubled, when it holds a comma, a quote or a line break. A
// garbled reply that starts like a spreadsheet formula gets a leading apostrophe, so a spreadsheet shows it as
// text and never runs it (no valid identity starts so).
QString csvField(QString v)
{
    // The characters that make a spreadsheet cell a formula, tab and carriage return included.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!v.isEmpty() && formulaStarts.contains(v.front()))
        v.prepend(QLatin1Char('\''));
    // Examples: "=1+1" becomes "'=1+1" and stays unquoted, while a"b becomes "a""b" in quotes.
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\n'))
        && !v.contains(QLatin1Char('\r')))
        return v;
    return QLatin1Char('"') + QString(v).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

// One row per unit, with identity fields empty where unknown. Lines end in CRLF, as RFC 4180 has
// them.
QByteArray identitiesCsv(const Summary &s)
{
    QString out = QStringLiteral("serial,imei,iccid,imsi,model,revision,last_check\r\n");
    for (const UnitRow &u : s.units) {
        const Identity &id = u.identity;
        // The last check in UTC ISO form, empty when its time is unknown.
        const QString when = id.ms == NoTime
                                 ? QString()
                                 : QDateTime::fromMSecsSinceEpoch(id.ms).toUTC().toString(Qt::ISODate);
        QStringList fields;
        for (const QString &f : {u.serial, id.imei, id.iccid, id.imsi, id.model, id.revision, when})
            fields << csvField(f);
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

// Gives the same figures as the page's tiles, one per line, then up to five most frequent
// failures, a line per measure, identity faults and the count of files left out.
QByteArray renderText(const Summary &s, const std::vector<LeftOut> &leftOut, const ShowOptions &show)
{
    LocalTime local;
    const Tally &t = s.total;
    QStringList lines;
    lines << QStringLiteral("Сводка по записям Kestrelon: проверки с %1 по %2 (местное время), станций: %3")
                 .arg(localTime(local, s.firstMs), localTime(local, s.lastMs))
                 .arg(s.byStation.size());
    if (s.period.since.isValid() || s.period.until.isValid())
        lines << QStringLiteral("Период: %1 … %2")
                     .arg(s.period.since.isValid() ? s.period.since.toString(Qt::ISODate) : QStringLiteral("—"),
                          s.period.until.isValid() ? s.period.until.toString(Qt::ISODate) : QStringLiteral("—"));
    lines << QStringLiteral("Проверено приборов: %1 (проверок с итогом: %2)").arg(t.units).arg(t.checks);
    lines << QStringLiteral("Годны с первой проверки: %1 из %2, %3").arg(t.firstPass).arg(t.units).arg(percentText(t.firstPass, t.units));
    lines << QStringLiteral("Годны в итоге: %1 из %2, %3").arg(t.finalPass).arg(t.units).arg(percentText(t.finalPass, t.units));
    lines << QStringLiteral("Повторных проверок: %1 (приборов: %2)").arg(t.retests).arg(s.unitsRetested);
    lines << QStringLiteral("Не удалось проверить: %1 (приборов только без итога: %2)").arg(t.couldNot).arg(s.unitsUnchecked);
    lines << QStringLiteral("Сеансов на стенде: %1 (приборов: %2), в выход годных не входят")
                 .arg(s.benchSessions)
                 .arg(s.benchUnits);
    if (s.failures.empty()) {
        lines << QStringLiteral("Отказов нет.");
    } else {
        lines << QStringLiteral("Чаще всего не годны (отказов всего: %1):").arg(s.failureTotal);
        // At most five failures, fewer when the list is shorter.
        for (size_t i = 0; i < s.failures.size() && i < 5; ++i)
            lines << QStringLiteral("  %1. %2 — %3, %4")
                         .arg(number(int(i) + 1), itemText(s.failures[i].item), number(s.failures[i].count),
                              percentText(s.failures[i].count, s.failureTotal));
    }
    if (!s.measures.empty())
        lines << QStringLiteral("Пригодность процесса (ниже %1 — отмечено):").arg(QString::number(show.capabilityTarget, 'f', 2));
    for (const Measure &m : s.measures)
        lines << QStringLiteral("  ") + capabilityLine(m, show.capabilityTarget);
    if (const QStringList flags = identityFlags(s); !flags.isEmpty()) {
        lines << QStringLiteral("Идентификаторы модемов и SIM-карт — брак:");
        for (const QString &line : flags)
            lines << QStringLiteral("  ") + line;
    }
    if (!leftOut.empty())
        lines << QStringLiteral("Не учтено файлов: %1 (%2)").arg(number(int(leftOut.size())), leftOutCounts(leftOut));
    QByteArray text;
    for (const QString &line : lines)
        text += terminal::printable(line).toUtf8() + '\n';
    return text;
}

} // namespace summary
