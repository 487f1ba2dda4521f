// The page: its style and sections, from the verdict and what of the record could not be read down to the errors. The record's model, its judging and
// texts, and the chart are report::detail (RecordModel.h, Texts.h, Chart.h).
#include "report/Report.h"

#include "report/Chart.h"
#include "report/Damage.h"
#include "report/RecordModel.h"
#include "report/Texts.h"
#include "record/Diagnoses.h"
#include "record/Verdict.h"

#include <QBuffer>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace report {

using namespace detail;

namespace {

// A4 print layout. The verdict classes (pass, fail, error, damaged, bench, incomplete, none) match
// Banner::cls, and the td.v and badge classes match the cells and badges built below.
// print-color-adjust keeps the coloured backgrounds when printed.
const char *const Style = R"(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt; color: #111;
       max-width: 186mm; margin: 0 auto; padding: 4mm 0; }
h1 { font-size: 13pt; margin: 0 0 3mm; font-weight: normal; }
h2 { font-size: 12pt; margin: 5mm 0 2mm; border-bottom: 1px solid #999; }
h3 { font-size: 10pt; margin: 3mm 0 1mm; }
.verdict { color: #fff; padding: 3mm 5mm; margin: 0 0 3mm; display: flex; align-items: baseline; gap: 5mm;
           flex-wrap: wrap; }
.verdict .word { font-size: 30pt; font-weight: bold; letter-spacing: 1pt; line-height: 1; }
.verdict .gloss { font-size: 13pt; }
.verdict.pass { background: #1e7b34; }
.verdict.fail { background: #c41c1c; }
.verdict.error { background: #b45309; }
.verdict.damaged { background: #6b3fa0; }
.verdict.bench { background: #2f5d8a; }
.verdict.incomplete, .verdict.none { background: #5b6270; }
.note { margin: 0 0 3mm; padding: 1.5mm 3mm; border-left: 3px solid #c41c1c; background: #fff4f4; }
.note ul { margin: 0; padding-left: 5mm; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; overflow-wrap: anywhere; }
th, td { border: 1px solid #bbb; padding: 0.8mm 1.5mm; text-align: left; vertical-align: top; }
th { background: #eee; font-weight: bold; }
table.facts { font-size: 9.5pt; }
table.facts th { width: 32%; background: #f4f4f4; font-weight: normal; }
table.judged { font-size: 9pt; }
col.c-item { width: 18%; } col.c-where { width: 14%; } col.c-measured { width: 16%; }
col.c-limits { width: 13%; } col.c-verdict { width: 10%; }
tr.failed td { background: #fde8e8; }
td.v { font-weight: bold; }
td.v.pass { color: #14612a; } td.v.fail { color: #9b1010; } td.v.unknown, td.v.error { color: #8a4b00; }
.id { color: #666; font-size: 8.5pt; }
figure { margin: 1mm 0 3mm; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 1mm; }
svg.chart { width: 100%; height: auto; display: block; }
pre { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 7.5pt; background: #f6f6f6;
      border: 1px solid #ddd; padding: 1mm 2mm; margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
.badge { font-size: 8.5pt; padding: 0 2mm; color: #fff; background: #5b6270; }
.badge.pass { background: #14612a; } .badge.fail { background: #9b1010; } .badge.unknown { background: #8a4b00; }
@media print {
  body { max-width: none; padding: 0; }
  .verdict, tr.failed td, .badge, th, pre, .note { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  tr, figure, section.step { break-inside: avoid; page-break-inside: avoid; }
  h2, h3, figcaption { break-after: avoid-page; page-break-after: avoid; }
}
)";

// A page of any record stays printable: past this many rows the table says how many more there were.
constexpr size_t MaxRows = 2000;

// One table row. Every text field holds markup that is already escaped, and verdict is a complete
// td element.
struct Row {
    QString item, where, measured, limits, verdict;
    QString conclusion;
    bool failed;  // marked: judged FAIL
    bool passing; // judged PASS, or not judged by anything that says otherwise
};

struct Rows {
    std::vector<Row> shown;
    qint64 failed = 0, notPassing = 0; // of all rows, shown or not
    qint64 left = 0, leftNotPassing = 0;

    // failed and notPassing count every row, shown or not; only the first MaxRows are stored.
    // Example: with 2005 rows, where 3 of the last 5 do not pass, left is 5, leftNotPassing is 3,
    // and notPassing includes those 3.
    void add(Row row)
    {
        failed += row.failed;
        notPassing += !row.passing;
        if (shown.size() < MaxRows) {
            shown.push_back(std::move(row));
            return;
        }
        ++left;
        leftNotPassing += !row.passing;
    }
};

// A diagnosis' type passes only as PASS: FAIL and UNKNOWN (a power off that failed) and anything else do not.
bool passes(const Diagnosis &d)
{
    return record::diagnoses::passes(d.type);
}

bool fails(const Diagnosis &d)
{
    return record::diagnoses::fails(d.type);
}

// Used for a series whose attached diagnoses say its phase did not get to judge it.
const QString UnjudgedCell = QStringLiteral("<td class=\"v unknown\">не оценено</td>");

// A diagnosis' cell; a step that ended in an error (its unit lost) shows ERROR, whatever its lamps said.
QString diagnosisCell(const Diagnosis &d, const Step &step)
{
    // An ERROR step overrides any diagnosis that did not pass. Otherwise the cell is PASS, then
    // FAIL, then the diagnosis type escaped, or "?" when the type is empty.
    if (step.status == u"ERROR" && !passes(d))
        return QStringLiteral("<td class=\"v error\">ERROR</td>");
    if (passes(d))
        return verdictCell(Verdict::Pass);
    if (fails(d))
        return verdictCell(Verdict::Fail);
    return QStringLiteral("<td class=\"v unknown\">%1</td>").arg(d.type.isEmpty() ? QStringLiteral("?") : esc(d.type));
}

// For each step, rows come in three groups: validated series, validated measurements, then
// diagnoses not attached to a series. Steps keep the order in which they first appeared.
Rows judgedRows(const Record &r)
{
    Rows rows;
    for (const Step &step : r.steps) {
        // A channel's diagnosis belongs to the row of its series; the others have rows of their own.
        QHash<QString, QList<qsizetype>> diagnosesOf;
        // Only validated series become keys, so a diagnosis that names a channel without
        // validators keeps a row of its own. Two series with the same name in one step share a
        // single list.
        for (const qsizetype index : step.series)
            if (!r.series[size_t(index)].validators.isEmpty())
                diagnosesOf.insert(r.series[size_t(index)].name, {});
        QList<bool> matched(step.diagnoses.size(), false);
        // Each diagnosis is attached at most once: to the first channel named in its verdict text
        // that has a validated series in this step.
        for (qsizetype i = 0; i < step.diagnoses.size(); ++i)
            for (const QString &channel : record::diagnoses::channelsNamed(step.diagnoses[i].verdict))
                if (const auto found = diagnosesOf.find(channel); found != diagnosesOf.end() && !matched[i]) {
                    found->append(i);
                    matched[i] = true;
                }
        for (const qsizetype index : step.series) {
            const Series &s = r.series[size_t(index)];
            if (s.validators.isEmpty())
                continue;
            // With no numeric value at all, the Measured cell says so instead of showing a range.
            // Otherwise it shows "min…max unit".
            QString measured = QStringLiteral("нет отсчётов");
            if (s.numbers > 0)
                measured = num(s.min, s.unit) + QStringLiteral("…") + num(s.max, s.unit) + unitText(s.unit);
            const Verdict verdict = s.verdict();
            QStringList conclusion;
            bool diagnosedNotPassing = false, diagnosedFail = false;
            for (const qsizetype i : diagnosesOf.value(s.name)) {
                conclusion.append(diagnosisText(step.diagnoses[i], step.name));
                diagnosedNotPassing = diagnosedNotPassing || !passes(step.diagnoses[i]);
                diagnosedFail = diagnosedFail || fails(step.diagnoses[i]);
            }
            // Samples that passed judge nothing when their phase says it did not get to judge them (cut short).
            const bool unjudged = verdict != Verdict::Fail && diagnosedNotPassing && !diagnosedFail;
            // A series row is marked failed if the series is Fail or any attached diagnosis fails.
            // It counts as passing only if it is not Fail and every attached diagnosis passes.
            // Example: a Pass series with an UNKNOWN diagnosis shows "не оценено", is not marked
            // failed, and still adds 1 to notPassing.
            rows.add({channelCaption(s.name), orDash(step.name), measured, limitsText(s.validators, s.unit),
                      unjudged ? UnjudgedCell : verdictCell(verdict), conclusion.join(QStringLiteral("<br>")),
                      verdict == Verdict::Fail || diagnosedFail, verdict != Verdict::Fail && !diagnosedNotPassing});
        }
        for (const Measurement &m : step.measurements) {
            if (m.validators.isEmpty())
                continue;
            // A measurement is judged on its single value. It never has a conclusion, because
            // diagnoses attach only to series.
            const Verdict verdict = judge(m.validators, {m.value});
            rows.add({channelCaption(m.name), orDash(step.name), valueText(m.value, m.unit) + unitText(m.unit),
                      limitsText(m.validators, m.unit), verdictCell(verdict), QString(), verdict == Verdict::Fail,
                      verdict != Verdict::Fail});
        }
        // Diagnoses left unmatched get their own row. The step name goes in the Item column and
        // the step kind in the Where column.
        for (qsizetype i = 0; i < step.diagnoses.size(); ++i) {
            if (matched[i])
                continue;
            const Diagnosis &d = step.diagnoses[i];
            QString conclusion = diagnosisText(d, step.name);
            // Example for the row below: a step with judged=false whose diagnosis is UNKNOWN
            // counts as passing, so it does not raise notPassing. A failing diagnosis in an ERROR
            // step is not marked failed, because its cell already says ERROR.
            if (const QString status = stepStatusText(step); !status.isEmpty())
                conclusion += QStringLiteral("; ") + status;
            // A step that judges nothing (power off) says how it went; only a FAIL of it counts against the unit.
            rows.add({orDash(step.name), step.kind == u"gsm" ? QStringLiteral("GSM") : orDash(step.kind),
                      QStringLiteral("—"), QStringLiteral("—"), diagnosisCell(d, step), conclusion,
                      fails(d) && step.status != u"ERROR", passes(d) || (!step.judged && !fails(d))});
        }
    }
    return rows;
}

struct Banner {
    QString cls, word, gloss;
};

// The banner never says more than the record: its verdict is the record's own rule (record::verdictOf), green
// PASS only for a whole record of a check that ended once, PASS, with nothing judged in it that did not pass.
Banner bannerOf(const Record &r, qint64 notPassing)
{
    // An empty result shows as "нет". Otherwise it is escaped once here and reused by several
    // glosses.
    const QString result = r.result.isEmpty() ? QStringLiteral("нет") : esc(r.result);
    // The order of checks decides the banner. Damage outranks incompleteness, which outranks a
    // bench session, which outranks the record's verdict. A damaged record therefore never shows
    // PASS, whatever results it lists.
    if (r.damaged())
        return {QStringLiteral("damaged"), QStringLiteral("ЗАПИСЬ ПОВРЕЖДЕНА"),
                QStringLiteral("показано всё, что прочитано; итог в записи: ")
                    + (r.results.isEmpty() ? QStringLiteral("нет") : esc(r.results.join(QStringLiteral(", "))))};
    if (r.incomplete())
        return {QStringLiteral("incomplete"), QStringLiteral("ЗАПИСЬ НЕПОЛНАЯ"),
                r.ended ? QStringLiteral("запись не целая; итог в записи: ") + result
                        : QStringLiteral("прогон прерван, итога в записи нет")};
    // A bench session gets no overall verdict. When its status is ERROR, the gloss adds that it
    // was interrupted and, if there is one, the last run-level error.
    if (r.kind == u"bench")
        return {QStringLiteral("bench"), QStringLiteral("РАБОТА НА СТЕНДЕ"),
                QStringLiteral("прибор в целом не оценивается, у каждого шага своя оценка")
                    + (r.status == u"ERROR" ? QStringLiteral("; сессия прервана")
                                                  + (r.errors.isEmpty() ? QString() : QStringLiteral(": ") + esc(r.errors.last()))
                                            : QString())};
    switch (record::verdictOf(r.says())) {
    case record::Verdict::Error:
        return {QStringLiteral("error"), QStringLiteral("ОШИБКА"),
                QStringLiteral("проверка не доведена до итога")
                    + (r.errors.isEmpty() ? QString() : QStringLiteral(": ") + esc(r.errors.last()))};
    case record::Verdict::Fail:
        return {QStringLiteral("fail"), QStringLiteral("FAIL"), QStringLiteral("не годен")};
    case record::Verdict::Pass:
        return {QStringLiteral("pass"), QStringLiteral("PASS"), QStringLiteral("годен")};
    case record::Verdict::None:
        break;
    }
    // Only records with no verdict get here. The gloss adds the number of non-passing rows, and
    // the kind when it is not "check".
    QString gloss = r.result == u"NOT_APPLICABLE" ? QStringLiteral("ничего не оценивалось")
                                                  : QStringLiteral("итог в записи: ") + result;
    if (notPassing > 0)
        gloss += QStringLiteral("; не прошедших оценок: %1").arg(notPassing);
    if (r.kind != u"check")
        gloss += QStringLiteral("; вид записи: ") + orDash(r.kind);
    return {QStringLiteral("none"), QStringLiteral("БЕЗ ОЦЕНКИ"), gloss};
}

void header(QString &out, const Record &r, const Rows &rows)
{
    // The rows are built before the header because both the banner and the notes depend on
    // notPassing.
    const Banner banner = bannerOf(r, rows.notPassing);
    // QString::arg with several arguments substitutes them all in one pass, so a "%1" inside a
    // gloss is not replaced again.
    out += QStringLiteral("<h1>Тест Kestrelon 1.0 — протокол</h1>\n<div id=\"verdict\" class=\"verdict %1\">"
                          "<span class=\"word\">%2</span><span class=\"gloss\">%3</span></div>\n")
               .arg(banner.cls, banner.word, banner.gloss);
    QStringList notes = damageNotes(r);
    if (rows.notPassing > 0 && (r.damaged() || r.incomplete()))
        notes.append(QStringLiteral("Не прошедших оценок в прочитанном: %1.").arg(rows.notPassing));
    // Flags a record that reports PASS while the table has rows that did not pass. The banner
    // still follows the record's own rule.
    if (r.kind == u"check" && r.result == u"PASS" && rows.notPassing > 0)
        notes.append(QStringLiteral("Итог в записи — PASS, но не прошедших оценок в таблице: %1.").arg(rows.notPassing));
    if (!notes.isEmpty()) {
        out += QStringLiteral("<div id=\"notes\" class=\"note\"><ul>\n");
        for (const QString &note : notes)
            out += QStringLiteral("<li>%1</li>\n").arg(note);
        out += QStringLiteral("</ul></div>\n");
    }

    static const QHash<QString, QString> kinds{{QStringLiteral("check"), QStringLiteral("проверка")},
                                               {QStringLiteral("bench"), QStringLiteral("работа на стенде")}};
    // Kinds other than check and bench show as they are, escaped, or as a dash when empty.
    const QString kind = kinds.value(r.kind, orDash(r.kind));
    const QString unit = orDash(r.serial) + (r.dutName.isEmpty() ? QString() : QStringLiteral(" (") + esc(r.dutName) + QLatin1Char(')'));
    // The duration is shown when it is plausible. An ended run without one is described as having
    // unknown time, and a run that never ended shows a dash.
    QString duration = QStringLiteral("—");
    if (const auto ms = r.duration())
        duration = durationText(*ms);
    else if (r.ended)
        duration = QStringLiteral("неизвестна: время в записи не по порядку или неправдоподобно");
    const std::pair<const char *, QString> facts[] = {
        {"Прибор, серийный номер", unit},
        {"Мост USB, серийный номер", orDash(r.bridge)},
        {"Прошивка", orDash(r.firmware)},
        {"Станция", orDash(r.station)},
        {"Вид", kind},
        {"Начало", timeText(r.startMs)},
        {"Конец", r.ended ? timeText(r.endMs) : QStringLiteral("нет (запись прервана)")},
        {"Длительность", duration},
        {"Программа", orDash(r.tool)},
    };
    // The modem and its SIM, as a check read them.
    const std::pair<const char *, QString> identity[] = {
        {"Модем GSM, IMEI", orDash(r.imei)},
        {"Модем GSM, модель и версия",
         r.modemModel.isEmpty() && r.modemRevision.isEmpty() ? QStringLiteral("—")
                                                             : esc(QStringList{r.modemModel, r.modemRevision}.join(QLatin1Char(' ')).trimmed())},
        {"SIM-карта, ICCID", orDash(r.iccid)},
        {"SIM-карта, IMSI", orDash(r.imsi)},
    };
    // The concatenation is empty only when all five identity fields are empty.
    const bool identityRead = !(r.imei + r.modemModel + r.modemRevision + r.iccid + r.imsi).isEmpty();
    out += QLatin1String("<table id=\"facts\" class=\"facts\">\n");
    for (const auto &[caption, value] : facts) {
        out += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(QString::fromUtf8(caption), value);
        // The modem and SIM rows go right after the firmware row. They appear when any of them was
        // read, and always for a check. The caption is matched byte for byte against the same
        // literal.
        if (qstrcmp(caption, "Прошивка") == 0 && (identityRead || r.kind == u"check"))
            for (const auto &[what, read] : identity)
                out += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(QString::fromUtf8(what), read);
    }
    out += QLatin1String("</table>\n");
}

void judgedTable(QString &out, const Rows &rows)
{
    out += QStringLiteral("<h2>Оценки</h2>\n");
    // When no row was kept at all, a sentence replaces the table.
    if (rows.shown.empty()) {
        out += QStringLiteral("<p>В записи нет оцениваемых измерений.</p>\n");
        return;
    }
    out += QStringLiteral("<table class=\"judged\"><colgroup><col class=\"c-item\"><col class=\"c-where\">"
                         "<col class=\"c-measured\"><col class=\"c-limits\"><col class=\"c-verdict\"><col></colgroup>\n"
                         "<tr><th>Что</th><th>Этап</th><th>Измерено</th><th>Пределы</th><th>Оценка</th>"
                         "<th>Заключение</th></tr>\n");
    // row.verdict is already a complete td, so %6 is not wrapped in one. Every cell was escaped
    // when the row was built.
    for (const Row &row : rows.shown)
        out += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td>%6<td>%7</td></tr>\n")
                   .arg(row.failed ? QStringLiteral(" class=\"failed\"") : QString(), row.item, row.where,
                        row.measured, row.limits, row.verdict, row.conclusion);
    out += QLatin1String("</table>\n");
    // Rows beyond MaxRows are reported by count only, together with how many of them did not pass.
    if (rows.left > 0)
        out += QStringLiteral("<p class=\"note\">Ещё оценок: %1, не показаны; из них не прошедших: %2.</p>\n")
                   .arg(rows.left)
                   .arg(rows.leftNotPassing);
}

// The run's one time axis for every chart: its start to its end, or as far as plausible times go when the end is
// missing or not to be believed.
std::pair<qint64, qint64> runAxis(const Record &r)
{
    // A plausible duration fixes the axis to exactly the run's start and end.
    if (const auto ms = r.duration())
        return {r.startMs, r.startMs + *ms};
    // Whether any sample lies no more than MaxSpanMs after from.
    const auto samplesWithin = [&r](qint64 from) {
        for (const Series &s : r.series)
            for (const Sample &sample : s.samples)
                if (sample.ms >= from && sample.ms - from <= MaxSpanMs)
                    return true;
        return false;
    };
    // A start from a broken clock, far from every element, is no start for the axis: the first element is.
    qint64 from = r.startMs != NoTime ? r.startMs : r.firstMs;
    // Example: a start clock far from every sample is replaced by the earliest sample time.
    if (from == NoTime || !samplesWithin(from)) {
        qint64 first = NoTime;
        for (const Series &s : r.series)
            for (const Sample &sample : s.samples)
                first = first == NoTime ? sample.ms : std::min(first, sample.ms);
        if (first != NoTime)
            from = first;
    }
    // No start time and no timed sample: the axis is empty.
    if (from == NoTime)
        return {0, 0};
    qint64 to = from;
    // Each candidate end counts only if it falls within MaxSpanMs after from. Example: from=1000,
    // samples at 1500 and 2000, and no end give {1000, 2000}.
    const auto take = [&](qint64 ms) {
        if (ms != NoTime && ms >= from && ms - from <= MaxSpanMs)
            to = std::max(to, ms);
    };
    take(r.endMs);
    for (const Step &step : r.steps)
        take(step.endMs);
    for (const Series &s : r.series)
        for (const Sample &sample : s.samples)
            take(sample.ms);
    return {from, to};
}

void charts(QString &out, const Record &r)
{
    // The window's four channels first, then any other volts in the order they come; the modem's signal apart.
    struct Section {
        const char *unit, *title, *shownUnit;
    };
    static constexpr Section sections[] = {{"V", "Напряжения", "В"}, {"dBm", "Сигнал GSM", "дБм"}};
    QStringList names{QStringLiteral("supply"), QStringLiteral("backup"), QStringLiteral("ain1"), QStringLiteral("ain2")};
    const qsizetype known = names.size();
    // Traces are grouped by series name across all steps, so one channel measured in several steps
    // gets a single chart. If a name's unit differs between steps, the last unit seen decides its
    // section.
    QHash<QString, std::vector<Trace>> byName;
    QHash<QString, QString> unitOf;
    for (const Step &step : r.steps)
        for (const qsizetype index : step.series) {
            const Series &s = r.series[size_t(index)];
            if (!s.chartable)
                continue;
            auto &traces = byName[s.name];
            // The four known channels keep their fixed place. Any other name is appended the first
            // time it appears, so it is listed once.
            if (traces.empty() && !names.first(known).contains(s.name))
                names.append(s.name);
            unitOf.insert(s.name, s.unit);
            // Polling writes a channel when it changes: the value holds until the next element.
            const bool held = step.kind == u"polling";
            // The trace points into r.series. Nothing here adds to that deque, so the pointer
            // stays valid while Chart uses it. A polling step's samples are held until that step's
            // end.
            traces.push_back({&s, held, held ? step.endMs : NoTime});
        }
    const auto [from, to] = runAxis(r);
    for (const Section &section : sections) {
        bool titled = false;
        for (const QString &name : names) {
            std::vector<Trace> traces = byName.value(name);
            // Charts appear only in the section matching their unit: volts first, then dBm. Any
            // other unit is not charted.
            if (traces.empty() || unitOf.value(name) != QLatin1String(section.unit))
                continue;
            // A section's heading is written only before its first chart, so a section with no
            // charts leaves nothing on the page.
            if (!titled)
                out += QStringLiteral("<h2>%1</h2>\n").arg(QString::fromUtf8(section.title));
            titled = true;
            const Chart chart(std::move(traces), from, to, QString::fromUtf8(section.shownUnit));
            QString said;
            if (chart.banded())
                said += QStringLiteral(" <span class=\"id\">(полоса — пределы)</span>");
            // Samples outside the run's axis are counted in the caption instead of being drawn.
            if (chart.outside() > 0)
                said += QStringLiteral(" <span class=\"id\">(вне времени прогона, не показаны: %1)</span>").arg(chart.outside());
            out += QStringLiteral("<figure><figcaption>%1, %2%3</figcaption>\n")
                       .arg(channelCaption(name), QString::fromUtf8(section.shownUnit), said);
            // A chart with nothing drawable still gets its figure and caption, with a sentence in
            // place of the image.
            out += chart.drawable() ? chart.svg() : QStringLiteral("<p>Нет отсчётов со временем.</p>");
            out += QLatin1String("</figure>\n");
        }
    }
}

QString badgeOf(const Diagnosis &d, const Step &step)
{
    // Follows the same rule as diagnosisCell: in an ERROR step, a diagnosis that did not pass
    // shows ERROR with the unknown colour.
    if (step.status == u"ERROR" && !passes(d))
        return QStringLiteral(" <span class=\"badge unknown\">ERROR</span>");
    const QString cls = passes(d) ? QStringLiteral(" pass") : fails(d) ? QStringLiteral(" fail") : QStringLiteral(" unknown");
    return QStringLiteral(" <span class=\"badge%1\">%2</span>").arg(cls, orDash(d.type));
}

void transcripts(QString &out, const Record &r)
{
    bool titled = false;
    for (const Step &step : r.steps) {
        // A GSM step always gets a section, even with no log lines. Any other step appears only if
        // it has logs.
        if (step.kind != u"gsm" && step.logs.isEmpty())
            continue;
        if (!titled)
            out += QStringLiteral("<h2>Шаги GSM</h2>\n");
        titled = true;
        QString badge;
        for (const Diagnosis &d : step.diagnoses)
            badge += badgeOf(d, step);
        if (const QString status = stepStatusText(step); !status.isEmpty())
            badge += QStringLiteral(" <span class=\"id\">") + status + QStringLiteral("</span>");
        out += QStringLiteral("<section class=\"step\"><h3>%1%2</h3><pre>").arg(orDash(step.name), badge);
        // The kept lines are joined by newlines inside the pre block, and each line is escaped on
        // its own.
        for (qsizetype i = 0; i < step.logs.size(); ++i) {
            if (i > 0)
                out += QLatin1Char('\n');
            out += esc(step.logs[i]);
        }
        out += QLatin1String("</pre>");
        // Lines beyond the caps are given only as a count.
        if (step.logsLeft > 0)
            out += QStringLiteral("<p class=\"id\">Ещё строк: %1, не показаны.</p>").arg(step.logsLeft);
        out += QLatin1String("</section>\n");
    }
}

void errors(QString &out, const Record &r)
{
    QStringList items;
    for (const QString &e : r.errors)
        items.append(esc(e));
    // Run-level errors come first, then step errors, prefixed with the step name. Step errors are
    // added only while fewer than 200 items are listed.
    for (const Step &step : r.steps)
        for (const QString &e : step.errors)
            if (items.size() < 200)
                items.append(orDash(step.name) + QStringLiteral(": ") + esc(e));
    if (items.isEmpty())
        return;
    out += QStringLiteral("<h2>Ошибки</h2>\n<ul>\n");
    for (const QString &item : items)
        out += QStringLiteral("<li>%1</li>\n").arg(item);
    out += QLatin1String("</ul>\n");
    // errorsLeft counts only the run-level errors the model did not keep.
    if (r.errorsLeft > 0)
        out += QStringLiteral("<p class=\"id\">Ещё ошибок: %1, не показаны.</p>\n").arg(r.errorsLeft);
}

// The record is taken by value so its samples can be reordered here before the charts read them.
Page pageOf(Record record)
{
    // Charts draw in time order; a record whose elements are not in it is put in order here.
    for (Series &s : record.series)
        if (!std::is_sorted(s.samples.begin(), s.samples.end(), [](const Sample &a, const Sample &b) { return a.ms < b.ms; }))
            std::stable_sort(s.samples.begin(), s.samples.end(), [](const Sample &a, const Sample &b) { return a.ms < b.ms; });
    // stable_sort keeps samples with equal times in their arrival order, and records already in
    // order skip the sort. The rows are built once and feed both the header and the table.
    const Rows rows = judgedRows(record);

    QString out;
    out += QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">\n<title>Тест Kestrelon "
                          "1.0 — %1</title>\n<style>")
               .arg(orDash(record.serial));
    out += QLatin1String(Style);
    out += QLatin1String("</style></head>\n<body>\n");
    // The sections appear in a fixed order: banner and facts, judged table, charts, GSM
    // transcripts, errors.
    header(out, record, rows);
    judgedTable(out, rows);
    charts(out, record);
    transcripts(out, record);
    errors(out, record);
    out += QLatin1String("</body></html>\n");
    // The page goes out as UTF-8 bytes, together with the damage lines, which are kept separate
    // from the page text.
    return {out.toUtf8(), damageLines(record)};
}

} // namespace

std::optional<Page> render(QIODevice &in, QString *error)
{
    // When read finds no record it has already filled *error, so no page is built.
    std::optional<Record> record = read(in, error);
    if (!record)
        return std::nullopt;
    return pageOf(std::move(*record));
}

std::optional<Page> render(const QByteArray &jsonl, QString *error)
{
    QBuffer buffer;
    buffer.setData(jsonl);
    // The bytes are read through a read-only buffer, by the same path as any device.
    buffer.open(QIODevice::ReadOnly);
    return render(buffer, error);
}

} // namespace report
