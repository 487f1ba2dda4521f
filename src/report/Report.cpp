// The page: its style and sections, from the verdict down to the errors. The record's model, its judging and
// texts, and the chart are report::detail (RecordModel.h, Texts.h, Chart.h).
#include "report/Report.h"

#include "report/Chart.h"
#include "report/RecordModel.h"
#include "report/Texts.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace report {

using namespace detail;

namespace {

const char *const Style = R"(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt; color: #111;
       max-width: 186mm; margin: 0 auto; padding: 4mm 0; }
h1 { font-size: 13pt; margin: 0 0 3mm; font-weight: normal; }
h2 { font-size: 12pt; margin: 6mm 0 2mm; border-bottom: 1px solid #999; }
h3 { font-size: 10.5pt; margin: 4mm 0 1mm; }
.verdict { color: #fff; padding: 4mm 6mm; margin: 0 0 4mm; display: flex; align-items: baseline; gap: 6mm; }
.verdict .word { font-size: 40pt; font-weight: bold; letter-spacing: 1pt; line-height: 1; }
.verdict .gloss { font-size: 16pt; }
.verdict.pass { background: #1e7b34; }
.verdict.fail { background: #c41c1c; }
.verdict.error { background: #b45309; }
.verdict.incomplete, .verdict.none { background: #5b6270; }
.note { margin: 0 0 3mm; padding: 2mm 3mm; border-left: 3px solid #c41c1c; background: #fff4f4; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; overflow-wrap: anywhere; }
th, td { border: 1px solid #bbb; padding: 1mm 1.5mm; text-align: left; vertical-align: top; }
th { background: #eee; font-weight: bold; }
table.facts th { width: 32%; background: #f4f4f4; font-weight: normal; }
col.c-item { width: 18%; } col.c-where { width: 13%; } col.c-measured { width: 16%; }
col.c-limits { width: 13%; } col.c-verdict { width: 10%; }
tr.failed td { background: #fde8e8; }
td.v { font-weight: bold; }
td.v.pass { color: #14612a; } td.v.fail { color: #9b1010; }
.id { color: #666; font-size: 8.5pt; }
figure { margin: 2mm 0 4mm; break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 1mm; }
svg.chart { width: 100%; height: auto; display: block; }
pre { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 8.5pt; background: #f6f6f6;
      border: 1px solid #ddd; padding: 2mm; margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
.badge { font-size: 9pt; padding: 0 2mm; color: #fff; background: #5b6270; }
.badge.pass { background: #14612a; } .badge.fail { background: #9b1010; }
@media print {
  body { max-width: none; padding: 0; }
  .verdict, tr.failed td, .badge, th, pre { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  tr, figure, h2, h3 { break-inside: avoid; break-after: avoid-page; }
}
)";

struct Row {
    QString item, where, measured, limits;
    Verdict verdict;
    QString conclusion;
    bool failed;
};

std::vector<Row> judgedRows(const Record &r)
{
    std::vector<Row> rows;
    for (const Step &step : r.steps) {
        // A phase's diagnosis "<name>-in-range" belongs to the row of its series; the others have rows of their own.
        QHash<QString, QList<qsizetype>> diagnosesOf;
        for (const qsizetype index : step.series)
            if (!r.series[size_t(index)].validators.isEmpty())
                diagnosesOf.insert(r.series[size_t(index)].name, {});
        QList<bool> matched(step.diagnoses.size(), false);
        for (qsizetype i = 0; i < step.diagnoses.size(); ++i) {
            const QString &verdict = step.diagnoses[i].verdict;
            for (qsizetype dash = verdict.indexOf(QLatin1Char('-')); dash > 0 && !matched[i];
                 dash = verdict.indexOf(QLatin1Char('-'), dash + 1))
                if (const auto found = diagnosesOf.find(verdict.left(dash)); found != diagnosesOf.end()) {
                    found->append(i);
                    matched[i] = true;
                }
        }
        for (const qsizetype index : step.series) {
            const Series &s = r.series[size_t(index)];
            if (s.validators.isEmpty())
                continue;
            QString measured = QStringLiteral("нет отсчётов");
            if (!s.samples.empty()) {
                const auto [lo, hi] = std::minmax_element(s.samples.begin(), s.samples.end(),
                                                          [](const Sample &a, const Sample &b) {
                                                              return a.value < b.value;
                                                          });
                measured = num(lo->value, s.unit) + QStringLiteral("…") + num(hi->value, s.unit) + unitText(s.unit);
            }
            const Verdict verdict = judge(s);
            QStringList conclusion;
            bool diagnosedFail = false;
            for (const qsizetype i : diagnosesOf.value(s.name)) {
                conclusion.append(diagnosisText(step.diagnoses[i], step.name));
                diagnosedFail = diagnosedFail || step.diagnoses[i].type == u"FAIL";
            }
            rows.push_back({channelCaption(s.name), orDash(step.name), measured, limitsText(s.validators, s.unit),
                            verdict, conclusion.join(QStringLiteral("<br>")),
                            verdict == Verdict::Fail || diagnosedFail});
        }
        for (const Measurement &m : step.measurements) {
            if (m.validators.isEmpty())
                continue;
            const Verdict verdict = judge(m.validators, {m.value});
            rows.push_back({channelCaption(m.name), orDash(step.name), valueText(m.value, m.unit) + unitText(m.unit),
                            limitsText(m.validators, m.unit), verdict, QString(), verdict == Verdict::Fail});
        }
        for (qsizetype i = 0; i < step.diagnoses.size(); ++i) {
            if (matched[i])
                continue;
            const Diagnosis &d = step.diagnoses[i];
            QString conclusion = diagnosisText(d, step.name);
            if (const QString status = stepStatusText(step); !status.isEmpty())
                conclusion += QStringLiteral("; ") + status;
            const Verdict verdict = verdictOf(d.type);
            rows.push_back({orDash(step.name), step.kind == u"gsm" ? QStringLiteral("GSM") : orDash(step.kind),
                            QStringLiteral("—"), QStringLiteral("—"), verdict, conclusion, verdict == Verdict::Fail});
        }
    }
    return rows;
}

void header(QString &out, const Record &r, qsizetype failedRows)
{
    QString cls, word, gloss;
    if (!r.ended) {
        cls = QStringLiteral("incomplete");
        word = QStringLiteral("ЗАПИСЬ НЕПОЛНАЯ");
        gloss = QStringLiteral("прогон прерван, итога в записи нет");
    } else if (r.status == u"ERROR") {
        cls = QStringLiteral("error");
        word = QStringLiteral("ОШИБКА");
        gloss = QStringLiteral("прибор проверить не удалось");
    } else if (r.result == u"PASS") {
        cls = QStringLiteral("pass");
        word = QStringLiteral("PASS");
        gloss = QStringLiteral("годен");
    } else if (r.result == u"FAIL") {
        cls = QStringLiteral("fail");
        word = QStringLiteral("FAIL");
        gloss = QStringLiteral("не годен");
    } else {
        cls = QStringLiteral("none");
        word = QStringLiteral("БЕЗ ОЦЕНКИ");
        gloss = r.result == u"NOT_APPLICABLE" ? QStringLiteral("ничего не оценивалось")
                                              : QStringLiteral("итог: ") + orDash(r.result);
    }
    out += QStringLiteral("<h1>Тест Kestrelon 1.0 — протокол</h1>\n<div id=\"verdict\" class=\"verdict %1\">"
                          "<span class=\"word\">%2</span><span class=\"gloss\">%3</span></div>\n")
               .arg(cls, word, gloss);
    if (r.ended && r.result == u"PASS" && failedRows > 0)
        out += QStringLiteral("<p class=\"note\">Итог в записи — PASS, но не годных оценок в таблице: %1.</p>\n")
                   .arg(failedRows);

    static const QHash<QString, QString> kinds{{QStringLiteral("check"), QStringLiteral("проверка")},
                                               {QStringLiteral("bench"), QStringLiteral("работа на стенде")}};
    const QString kind = kinds.value(r.kind, orDash(r.kind));
    const QString unit = orDash(r.serial) + (r.dutName.isEmpty() ? QString() : QStringLiteral(" (") + esc(r.dutName) + QLatin1Char(')'));
    const qint64 duration = r.startMs != NoTime && r.endMs != NoTime ? r.endMs - r.startMs : -1;
    const std::pair<const char *, QString> facts[] = {
        {"Прибор, серийный номер", unit},
        {"Мост USB, серийный номер", orDash(r.bridge)},
        {"Прошивка", orDash(r.firmware)},
        {"Станция", orDash(r.station)},
        {"Вид", kind},
        {"Начало", timeText(r.startMs)},
        {"Конец", r.ended ? timeText(r.endMs) : QStringLiteral("нет (запись прервана)")},
        {"Длительность", durationText(duration)},
        {"Программа", orDash(r.tool)},
    };
    out += QLatin1String("<table class=\"facts\">\n");
    for (const auto &[caption, value] : facts)
        out += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(QString::fromUtf8(caption), value);
    out += QLatin1String("</table>\n");
}

void judgedTable(QString &out, const std::vector<Row> &rows)
{
    out += QStringLiteral("<h2>Оценки</h2>\n");
    if (rows.empty()) {
        out += QStringLiteral("<p>В записи нет оцениваемых измерений.</p>\n");
        return;
    }
    out += QStringLiteral("<table class=\"judged\"><colgroup><col class=\"c-item\"><col class=\"c-where\">"
                         "<col class=\"c-measured\"><col class=\"c-limits\"><col class=\"c-verdict\"><col></colgroup>\n"
                         "<tr><th>Что</th><th>Этап</th><th>Измерено</th><th>Пределы</th><th>Оценка</th>"
                         "<th>Заключение</th></tr>\n");
    for (const Row &row : rows)
        out += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td>%6<td>%7</td></tr>\n")
                   .arg(row.failed ? QStringLiteral(" class=\"failed\"") : QString(), row.item, row.where,
                        row.measured, row.limits, verdictCell(row.verdict), row.conclusion);
    out += QLatin1String("</table>\n");
}

void charts(QString &out, const Record &r)
{
    // The window's four channels first, then any other volts in the order they come.
    QStringList names{QStringLiteral("supply"), QStringLiteral("backup"), QStringLiteral("ain1"), QStringLiteral("ain2")};
    const qsizetype known = names.size();
    QHash<QString, std::vector<const Series *>> byName;
    for (const Step &step : r.steps)
        for (const qsizetype index : step.series) {
            const Series &s = r.series[size_t(index)];
            if (s.unit != u"V")
                continue;
            auto &series = byName[s.name];
            if (series.empty() && !names.first(known).contains(s.name))
                names.append(s.name);
            series.push_back(&s);
        }
    bool titled = false;
    for (const QString &name : names) {
        std::vector<const Series *> series = byName.value(name);
        if (series.empty())
            continue;
        if (!titled)
            out += QStringLiteral("<h2>Напряжения</h2>\n");
        titled = true;
        const Chart chart(std::move(series), r.startMs);
        out += QStringLiteral("<figure><figcaption>%1, В%2</figcaption>\n")
                   .arg(channelCaption(name),
                        chart.banded() ? QStringLiteral(" <span class=\"id\">(полоса — пределы)</span>") : QString());
        out += chart.drawable() ? chart.svg() : QStringLiteral("<p>Нет отсчётов со временем.</p>");
        out += QLatin1String("</figure>\n");
    }
}

void transcripts(QString &out, const Record &r)
{
    bool titled = false;
    for (const Step &step : r.steps) {
        if (step.kind != u"gsm" && step.logs.isEmpty())
            continue;
        if (!titled)
            out += QStringLiteral("<h2>Шаги GSM</h2>\n");
        titled = true;
        QString badge;
        for (const Diagnosis &d : step.diagnoses) {
            const Verdict v = verdictOf(d.type);
            badge += QStringLiteral(" <span class=\"badge%1\">%2</span>")
                         .arg(v == Verdict::Pass   ? QStringLiteral(" pass")
                              : v == Verdict::Fail ? QStringLiteral(" fail")
                                                   : QString(),
                              orDash(d.type));
        }
        if (const QString status = stepStatusText(step); !status.isEmpty())
            badge += QStringLiteral(" <span class=\"id\">") + status + QStringLiteral("</span>");
        out += QStringLiteral("<section class=\"step\"><h3>%1%2</h3><pre>").arg(orDash(step.name), badge);
        for (qsizetype i = 0; i < step.logs.size(); ++i) {
            if (i > 0)
                out += QLatin1Char('\n');
            out += esc(step.logs[i]);
        }
        out += QLatin1String("</pre></section>\n");
    }
}

void errors(QString &out, const Record &r)
{
    QStringList items;
    for (const QString &e : r.errors)
        items.append(esc(e));
    for (const Step &step : r.steps)
        for (const QString &e : step.errors)
            items.append(orDash(step.name) + QStringLiteral(": ") + esc(e));
    if (items.isEmpty())
        return;
    out += QStringLiteral("<h2>Ошибки</h2>\n<ul>\n");
    for (const QString &item : items)
        out += QStringLiteral("<li>%1</li>\n").arg(item);
    out += QLatin1String("</ul>\n");
}

} // namespace

std::optional<QByteArray> renderHtml(const QByteArray &jsonl, QString *error)
{
    const std::optional<Record> record = read(jsonl, error);
    if (!record)
        return std::nullopt;
    const std::vector<Row> rows = judgedRows(*record);
    const auto failedRows = std::count_if(rows.begin(), rows.end(), [](const Row &row) { return row.failed; });

    QString out;
    out += QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">\n<title>Тест Kestrelon "
                          "1.0 — %1</title>\n<style>")
               .arg(orDash(record->serial));
    out += QLatin1String(Style);
    out += QLatin1String("</style></head>\n<body>\n");
    header(out, *record, failedRows);
    judgedTable(out, rows);
    charts(out, *record);
    transcripts(out, *record);
    errors(out, *record);
    out += QLatin1String("</body></html>\n");
    return out.toUtf8();
}

} // namespace report
