// The printable page of a record: its verdict, the table of what was judged,
// the charts, the GSM transcripts, and what it makes of a record that is not
// whole (cut, damaged) or that it cannot read at all.
#include "record/Diagnoses.h"
#include "record/RecordWriter.h"
#include "record/Verdict.h"
#include "report/Report.h"
#include "summary/RecordFacts.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Registers record::Verdict with Qt's meta-type system, which QTest needs before the type can be a
// data column and be read back with QFETCH in oneVerdictForReportAndSummary.
Q_DECLARE_METATYPE(record::Verdict)

namespace {

// Looks the file up under the records/ test data directory through QFINDTESTDATA; a file that is
// missing or cannot be opened gives an empty array, which the tests that call
// QVERIFY(!record.isEmpty()) turn into a failure.
QByteArray fixture(const QString &name)
{
    QFile file(QFINDTESTDATA(QStringLiteral("records/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page, or an empty text with the error in *error.
QString page(const QByteArray &jsonl, QString *error = nullptr)
{
    // When the caller passes no error pointer, render still gets somewhere to write, so it is
    // never handed a null pointer from here.
    QString ignored;
    const auto rendered = report::render(jsonl, error ? error : &ignored);
    // A failed render gives an empty QString, so callers tell failure from success with isEmpty
    // and find the reason in *error.
    return rendered ? QString::fromUtf8(rendered->html) : QString();
}

QStringList linesOf(const QByteArray &jsonl)
{
    QStringList lines;
    for (const QByteArray &line : jsonl.split('\n'))
        lines.append(QString::fromUtf8(line));
    return lines;
}

// The record with its line `number` (from 1) replaced by `by` (several lines, or none).
QByteArray withLine(const QByteArray &jsonl, int number, const QByteArray &by)
{
    // Record line `number` is element number - 1 of the split; nothing checks the range, so number
    // must lie between 1 and the count of lines.
    QList<QByteArray> lines = jsonl.split('\n');
    // The line is assigned first and removed only when `by` is null, so a null array deletes the
    // line while an empty but non-null one would leave a blank line; a `by` holding '\n' becomes
    // several lines once joined. Example: applying withLine(pass, 1, QByteArray()) twice drops the
    // first two lines.
    lines[number - 1] = by;
    if (by.isNull())
        lines.removeAt(number - 1);
    return lines.join('\n');
}

// The verdict banner: "class|word|gloss".
QString bannerOf(const QString &html)
{
    // Compiled once for all calls; the lazy (.*?) groups stop at the first closing span, so word
    // and gloss are each captured on their own.
    static const QRegularExpression banner(QStringLiteral(
        "<div id=\"verdict\" class=\"verdict ([a-z]+)\"><span class=\"word\">(.*?)</span><span class=\"gloss\">(.*?)</span>"));
    const auto m = banner.match(html);
    // A page with no banner gives an empty string, which then differs from any expected
    // "class|word|gloss" triple such as "pass|PASS|годен".
    return m.hasMatch() ? m.captured(1) + QLatin1Char('|') + m.captured(2) + QLatin1Char('|') + m.captured(3) : QString();
}

// The notes under the banner, one a list item.
QStringList notesOf(const QString &html)
{
    // A page without the notes block gives an empty list, which is what a test comparing against
    // an empty QStringList expects.
    const qsizetype from = html.indexOf(QLatin1String("<div id=\"notes\""));
    if (from < 0)
        return {};
    // The block ends at the first </div> after its start, so items are found only if the notes
    // contain no nested div before their last list item.
    const QString notes = html.mid(from, html.indexOf(QLatin1String("</div>"), from) - from);
    static const QRegularExpression item(QStringLiteral("<li>(.*?)</li>"));
    QStringList out;
    for (const auto &m : item.globalMatch(notes))
        out.append(m.captured(1));
    return out;
}

QString factOf(const QString &html, const QString &caption)
{
    // The caption is put into the pattern unescaped, so it works only for captions with no regex
    // metacharacters, as the ones used here are; with no match, captured(1) is empty, so a missing
    // fact reads as "".
    const QRegularExpression fact(QStringLiteral("<tr><th>%1</th><td>(.*?)</td></tr>").arg(caption));
    return fact.match(html).captured(1);
}

// A chart's polyline points, as (x, y).
QList<QPointF> pointsOf(const QString &chart)
{
    // Only the first polyline of the chart is read; its points attribute is a space-separated list
    // of "x,y" pairs.
    static const QRegularExpression points(QStringLiteral("<polyline [^>]*points=\"([^\"]*)\""));
    QList<QPointF> out;
    // SkipEmptyParts drops the empty pieces that doubled or trailing spaces would leave; every
    // remaining pair is expected to hold a comma, since xy.at(1) is read unchecked.
    for (const QString &pair : points.match(chart).captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList xy = pair.split(QLatin1Char(','));
        out.append({xy.at(0).toDouble(), xy.at(1).toDouble()});
    }
    return out;
}

// The time labels under a chart.
QStringList timeLabelsOf(const QString &chart)
{
    // The pattern needs the attributes in exactly this order and text-anchor="middle", so only the
    // axis time labels match and other text in the chart is left out.
    static const QRegularExpression label(QStringLiteral("<text x=\"[0-9.]+\" y=\"[0-9.]+\" text-anchor=\"middle\">(.*?)</text>"));
    QStringList out;
    for (const auto &m : label.globalMatch(chart))
        out.append(m.captured(1));
    return out;
}

// The schema checker beside the clone; a user's clone has none.
QString validatorPath()
{
    // KESTRELON_SOURCE_DIR must be a string literal macro, since it is joined to the path by
    // literal concatenation at compile time.
    return QStringLiteral(KESTRELON_SOURCE_DIR "/../shared/tools/ocptv-validate");
}

// Records as the check writes them, made by the record's own writer: run start, a GSM step that passed, a
// phase of 3 ticks of supply volts, then what `ending` adds.
QByteArray writtenRecord(const std::function<void(RecordWriter &, const QString &phase)> &ending)
{
    // Allocated with new because the writer below takes ownership through unique_ptr and deletes
    // the buffer when it goes out of scope.
    QBuffer *buffer = new QBuffer;
    buffer->open(QIODevice::WriteOnly);
    // The clock starts at 09:14:02 UTC and the lambda adds 200 ms before each reading, so the
    // first timestamp the writer asks for is 09:14:02.200 and each following one is 200 ms later.
    qint64 ms = QDateTime(QDate(2026, 12, 13), QTime(9, 14, 2), Qt::UTC).toMSecsSinceEpoch();
    {
        // The clock captures ms by reference, so every call advances the one counter, and
        // timestamps strictly increase in the order the writer asks for them.
        RecordWriter w(std::unique_ptr<QIODevice>(buffer), [&ms] { return QDateTime::fromMSecsSinceEpoch(ms += 200, Qt::UTC); });
        // The run parameters carry kind "check"; the tests that need a record of no kind replace
        // exactly this serialized object with an empty one.
        w.runStart({"12345", 12345, QStringLiteral("KST 1.07"), {}}, QStringLiteral("kestrelontest --check"),
                   QJsonObject{{QStringLiteral("kind"), QStringLiteral("check")}});
        // The step id this returns is what every later call for the GSM step is addressed by.
        const QString gsm = w.gsmStepStart({QStringLiteral("Включение модуля GSM"), true}, true);
        w.log(gsm, QStringLiteral("Включение модуля GSM"));
        w.stepDiagnosis(gsm, QStringLiteral("Включение модуля GSM"), StepVerdict::Passed);
        w.stepEnd(gsm);
        const QString phase = w.stepStart(QStringLiteral("Входы и выходы, фаза 1"),
                                          QJsonObject{{QStringLiteral("kind"), QStringLiteral("io")}, {QStringLiteral("phase"), 1}});
        // Series ids are derived from the step id, so the ending callbacks can rebuild the supply
        // series id from the phase alone.
        const QString supply = RecordWriter::seriesId(phase, "supply");
        // Two inclusive limits, at least 9.0 and at most 16.0 V, so the three base samples are all
        // within; an ending can add a fourth sample, such as 17.5, to push the channel out.
        w.seriesStart(phase, supply, QStringLiteral("supply"), QStringLiteral("V"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("min")},
                                             {QStringLiteral("type"), QStringLiteral("GREATER_THAN_OR_EQUAL")},
                                             {QStringLiteral("value"), 9.0}},
                                 QJsonObject{{QStringLiteral("name"), QStringLiteral("max")},
                                             {QStringLiteral("type"), QStringLiteral("LESS_THAN_OR_EQUAL")},
                                             {QStringLiteral("value"), 16.0}}});
        // Samples 12.1, 12.2 and 12.3 V at indexes 0 to 2, which is where the expected range
        // "12.1…12.3 V" comes from.
        for (int i = 0; i < 3; ++i)
            w.seriesElement(phase, supply, i, 12.1 + i * 0.1);
        // The series is closed with its count of 3 elements before the ending runs.
        w.seriesEnd(phase, supply, 3);
        // The ending runs while the writer is still alive, so it decides how the phase, any
        // further steps and the run itself end; a record with no run end can be made by writing
        // none.
        ending(w, phase);
        // The buffer goes with the writer; its bytes are taken first.
        QByteArray written = buffer->data();
        // The copy taken above outlives the buffer, which the writer's destructor frees at the
        // closing brace.
        return written;
    }
}

// The judged table's rows as "item | where | measured | limits | verdict", "FAILED " in front of a marked row.
QStringList tableRows(const QString &html)
{
    // The table is cut from its opening tag to the first </table>, so rows of any later table are
    // never read.
    const qsizetype from = html.indexOf(QLatin1String("<table class=\"judged\">"));
    const QString table = html.mid(from, html.indexOf(QLatin1String("</table>"), from) - from);
    // A row counts only with exactly five cells, and the optional class="failed" group is what
    // marks a row as failed.
    static const QRegularExpression row(QStringLiteral("<tr( class=\"failed\")?>((?:<td.*?</td>){5})"));
    static const QRegularExpression cell(QStringLiteral("<td[^>]*>(.*?)</td>"));
    // Removing every tag leaves only cell text, so badges and other inner markup do not appear in
    // the row strings, while entities such as &lt; stay as they are.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QStringList rows;
    for (const auto &m : row.globalMatch(table)) {
        QStringList cells;
        for (const auto &c : cell.globalMatch(m.captured(2)))
            cells.append(c.captured(1).remove(tag));
        // Example: a failed row with cells "Ввод настроек", "GSM", "—", "—", "FAIL" becomes
        // "FAILED Ввод настроек | GSM | — | — | FAIL".
        rows.append((m.captured(1).isEmpty() ? QString() : QStringLiteral("FAILED ")) + cells.join(QStringLiteral(" | ")));
    }
    return rows;
}

// The chart of a channel: its figure, caption to end.
QString chartOf(const QString &html, const QString &caption)
{
    // The caption is matched as a prefix of the figcaption text, so the first figure whose caption
    // begins with it is returned, cut at its </figure>; no such figure gives an empty string.
    const qsizetype from = html.indexOf(QStringLiteral("<figure><figcaption>") + caption);
    return from < 0 ? QString() : html.mid(from, html.indexOf(QLatin1String("</figure>"), from) - from);
}

QString transcriptOf(const QString &html, const QString &step)
{
    // The first h3 that begins with the step name is taken, then the first <pre> after it; the 5
    // added skips the "<pre>" tag so only the transcript text is returned.
    const qsizetype from = html.indexOf(QStringLiteral("<h3>") + step);
    const qsizetype start = html.indexOf(QLatin1String("<pre>"), from) + 5;
    return from < 0 ? QString() : html.mid(start, html.indexOf(QLatin1String("</pre>"), start) - start);
}

} // namespace

// Each slot named X_data fills QTest data rows, and QTest runs the slot X once for every row,
// reading its columns with QFETCH; the other slots run once.
class TestReport : public QObject {
    Q_OBJECT
private slots:
    void fixturesAreRecords_data();
    void fixturesAreRecords();
    void verdictAndFacts_data();
    void verdictAndFacts();
    void rows_data();
    void rows();
    void verdictFromSamples();
    void phaseCutShortJudgesNothing_data();
    void phaseCutShortJudgesNothing();
    void notWhole_data();
    void notWhole();
    void banner_data();
    void banner();
    void oneVerdictForReportAndSummary_data();
    void oneVerdictForReportAndSummary();
    void diagnosisCodesReadBack_data();
    void diagnosisCodesReadBack();
    void duration_data();
    void duration();
    void transcript_data();
    void transcript();
    void charts_data();
    void charts();
    void modemIdentityAndSignal();
    void heldSeriesDrawnAsSteps();
    void oneTimeAxisForTheRun();
    void largeSeriesReduced();
    void unreadable_data();
    void unreadable();
    void oddRecordTolerated();
};

// The fixtures, and the records the writer makes here, are records as the schema has them (where a clone has the
// schema checker beside it); the damaged ones below are made from them.
void TestReport::fixturesAreRecords_data()
{
    QTest::addColumn<QByteArray>("record");
    // The four fixtures read from test data; check-cut.jsonl is not in this list.
    for (const char *name : {"check-pass.jsonl", "check-fail.jsonl", "check-lost.jsonl", "bench.jsonl"})
        QTest::newRow(name) << fixture(QString::fromLatin1(name));
    // Two records built by the writer are checked as well, so both the fixtures and the writer's
    // own output are held to the schema.
    QTest::newRow("written: interrupted") << writtenRecord([](RecordWriter &w, const QString &phase) {
        w.diagnosis(phase, QStringLiteral("supply-interrupted"), "UNKNOWN", QStringLiteral("supply: interrupted"));
        w.stepEnd(phase, "ERROR");
        w.runError(QStringLiteral("interrupted"), QStringLiteral("the check was interrupted"));
        w.runEnd("ERROR", "NOT_APPLICABLE");
    });
    QTest::newRow("written: power off UNKNOWN") << writtenRecord([](RecordWriter &w, const QString &phase) {
        w.stepEnd(phase);
        const QString off = w.gsmStepStart({QStringLiteral("Выключение модуля GSM"), false}, false);
        w.diagnosis(off, QStringLiteral("step-failed"), "UNKNOWN", QStringLiteral("Ошибка остановки модуля GSM: ERR"));
        w.stepEnd(off);
        w.runEnd("COMPLETE", "PASS");
    });
}

void TestReport::fixturesAreRecords()
{
    QFETCH(QByteArray, record);
    QVERIFY(!record.isEmpty());
    // Without the checker the test is skipped rather than failed, so a clone lacking it still
    // passes.
    if (!QFileInfo::exists(validatorPath()))
        QSKIP("../shared/tools/ocptv-validate is not beside this clone: the record is not checked against the schema");
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("record.jsonl")));
    // Comparing the written count with the size confirms the whole record reached the file.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(record) == record.size());
    // Closing flushes the file before the external checker opens it.
    file.close();
    QProcess p;
    // The checker is run as a python3 script with the file as its argument; only exit code 0
    // passes, and on failure its standard output and standard error together become the message.
    p.start(QStringLiteral("python3"), {validatorPath(), file.fileName()});
    // Up to 60 seconds for the checker to finish; a run that takes longer fails the test.
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())));
}

void TestReport::verdictAndFacts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("facts");
    // The verdict column holds the banner from its class name onward, so one contains check
    // confirms class, word and gloss together.
    QTest::newRow("passing check") << "check-pass.jsonl" << "pass\"><span class=\"word\">PASS</span><span class=\"gloss\">годен"
                                   << QStringList{"<th>Вид</th><td>проверка</td>",
                                                  "<th>Начало</th><td>2026-12-13 09:14:02 UTC</td>",
                                                  "<th>Конец</th><td>2026-12-13 09:14:05 UTC</td>",
                                                  "<th>Длительность</th><td>3.06 с</td>"};
    QTest::newRow("failing check") << "check-fail.jsonl" << "fail\"><span class=\"word\">FAIL</span><span class=\"gloss\">не годен"
                                   << QStringList{"<th>Прибор, серийный номер</th><td>00417 (Kestrelon 00417)</td>",
                                                  "<th>Мост USB, серийный номер</th><td>KS3F0A1B</td>",
                                                  "<th>Прошивка</th><td>KST 1.07</td>",
                                                  "<th>Станция</th><td>bench-03</td>"};
    // The facts column is checked with contains, so any fragment of the page can be listed, here
    // the errors list and a banner gloss.
    QTest::newRow("unit lost") << "check-lost.jsonl" << "error\"><span class=\"word\">ОШИБКА</span>"
                               << QStringList{"<h2>Ошибки</h2>\n<ul>\n<li>Прибор отключён или перестал отвечать во время "
                                              "проверки</li>",
                                              "проверка не доведена до итога: Прибор отключён или перестал отвечать"};
    // The cut record has no end time and no duration; the page shows a dash for the duration.
    QTest::newRow("cut short") << "check-cut.jsonl" << "incomplete\"><span class=\"word\">ЗАПИСЬ НЕПОЛНАЯ</span>"
                               << QStringList{"<th>Конец</th><td>нет (запись прервана)</td>",
                                              "<th>Длительность</th><td>—</td>"};
    // The bench facts show a duration and a record kind different from a check.
    QTest::newRow("bench session") << "bench.jsonl" << "bench\"><span class=\"word\">РАБОТА НА СТЕНДЕ</span>"
                                   << QStringList{"<th>Вид</th><td>работа на стенде</td>",
                                                  "<th>Длительность</th><td>12.66 с</td>"};
}

void TestReport::verdictAndFacts()
{
    QFETCH(QString, file);
    QFETCH(QString, verdict);
    QFETCH(QStringList, facts);
    const QByteArray record = fixture(file);
    QVERIFY(!record.isEmpty());
    QString error;
    const QString html = page(record, &error);
    QVERIFY2(!html.isEmpty(), qPrintable(error));
    // Only the first 3000 characters of the page go into the failure message, enough to show the
    // banner.
    QVERIFY2(html.contains(QStringLiteral("<div id=\"verdict\" class=\"verdict ") + verdict), qPrintable(html.left(3000)));
    for (const QString &fact : facts)
        QVERIFY2(html.contains(fact), qPrintable(fact));
    // One page on its own: nothing runs, nothing is fetched.
    for (const char *outside : {"<script", "http", "url(", "@import", "src=", "<link"})
        QVERIFY2(!html.contains(QLatin1String(outside), Qt::CaseInsensitive), outside);
    // The print rule for A4 sheets must be in the page's style.
    QVERIFY(html.contains(QLatin1String("@page { size: A4;")));
}

void TestReport::rows_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("rows");
    const QString phase = QStringLiteral("Входы и выходы, фаза 1");
    // Measured values read as the least and greatest sample, limits as the lower and upper
    // validator, and "—" where a step measures nothing.
    QTest::newRow("failing check")
        << "check-fail.jsonl"
        << QStringList{"Включение модуля GSM | GSM | — | — | PASS",
                       "FAILED Ввод настроек | GSM | — | — | FAIL",
                       "FAILED Напряжение питания supply | " + phase + " | 12.2…17.2 V | 9.0…16.0 V | FAIL",
                       "Резервное питание backup | " + phase + " | 4.0…4.1 V | 3.3…4.3 V | PASS",
                       "Аналоговый вход 1 ain1 | " + phase + " | 2.5…2.6 V | 0.0…10.0 V | PASS",
                       "Аналоговый вход 2 ain2 | " + phase + " | 0.0…0.0 V | 0.0…10.0 V | PASS",
                       "Неполные ответы incomplete replies | " + phase + " | 0 count | = 0 count | PASS"};
    // Cut short in its phase: no diagnoses yet, the samples are judged as far as they go.
    QTest::newRow("cut short")
        << "check-cut.jsonl"
        << QStringList{"Включение модуля GSM | GSM | — | — | PASS",
                       "Напряжение питания supply | " + phase + " | 12.1…12.3 V | 9.0…16.0 V | PASS",
                       "Резервное питание backup | " + phase + " | 4.0…4.1 V | 3.3…4.3 V | PASS",
                       "Аналоговый вход 1 ain1 | " + phase + " | 2.5…2.6 V | 0.0…10.0 V | PASS",
                       "Аналоговый вход 2 ain2 | " + phase + " | 0.0…0.0 V | 0.0…10.0 V | PASS"};
    // The unit lost in its step: the step ended in an error, whatever its lamp said.
    QTest::newRow("unit lost") << "check-lost.jsonl" << QStringList{"Включение модуля GSM | GSM | — | — | ERROR"};
    // Polling writes no judged channels, so the one row left is the connection step.
    QTest::newRow("bench session: polling judges nothing")
        << "bench.jsonl" << QStringList{"Подключение к серверу 192.0.2.10 порт 2225 | GSM | — | — | PASS"};
}

void TestReport::rows()
{
    QFETCH(QString, file);
    QFETCH(QStringList, rows);
    const QString html = page(fixture(file));
    // QCOMPARE on lists checks the order and the count of rows as well as their text.
    QCOMPARE(tableRows(html), rows);
}

// A record whose own diagnosis and result say PASS while a sample is out of its limits: the page judges the
// samples, says so, and the banner is no PASS.
void TestReport::verdictFromSamples()
{
    QByteArray record = fixture(QStringLiteral("check-pass.jsonl"));
    // The sample is identified by value, timestamp and series together, and the count check
    // confirms the replace below changes exactly that one element.
    const QByteArray sample = "\"value\":12.3,\"timestamp\":\"2026-12-13T09:14:03.200Z\",\"measurementSeriesId\":\"3-supply\"";
    QCOMPARE(record.count(sample), 1);
    // 12.3 becomes 8.5, under the 9.0 lower limit, so the measured range becomes 8.5…12.2 and the
    // channel fails although the record still says PASS.
    record.replace(sample, QByteArray(sample).replace("12.3", "8.5"));
    const QString html = page(record);
    QVERIFY(tableRows(html).contains(
        QStringLiteral("FAILED Напряжение питания supply | Входы и выходы, фаза 1 | 8.5…12.2 V | 9.0…16.0 V | FAIL")));
    QCOMPARE(bannerOf(html), QStringLiteral("fail|FAIL|не годен"));
    // The note sets the record's own PASS against the one failed assessment in the table.
    QCOMPARE(notesOf(html), QStringList{QStringLiteral("Итог в записи — PASS, но не прошедших оценок в таблице: 1.")});
}

// A phase cut short judges none of its channels: their samples show, the verdict "не оценено", unless a sample
// beyond its limit failed it.
void TestReport::phaseCutShortJudgesNothing_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("row");
    // Builds an interrupted record whose supply series gets a fourth element at index 3 with the
    // given value, then an UNKNOWN diagnosis, a step ended in ERROR, a run error and a run end of
    // ERROR with NOT_APPLICABLE.
    const auto interrupted = [](double last) {
        return writtenRecord([last](RecordWriter &w, const QString &phase) {
            w.seriesElement(phase, RecordWriter::seriesId(phase, "supply"), 3, last);
            w.diagnosis(phase, QStringLiteral("supply-interrupted"), "UNKNOWN", QStringLiteral("supply, interrupted"));
            w.stepEnd(phase, "ERROR");
            w.runError(QStringLiteral("interrupted"), QStringLiteral("the check was interrupted"));
            w.runEnd("ERROR", "NOT_APPLICABLE");
        });
    };
    const QString phase = QStringLiteral(" | Входы и выходы, фаза 1 | ");
    // 12.4 lies within 9.0…16.0, so the channel is shown with its range 12.1…12.4 but left
    // unjudged.
    QTest::newRow("samples within the limits: not judged")
        << interrupted(12.4) << "Напряжение питания supply" + phase + "12.1…12.4 V | 9.0…16.0 V | не оценено";
    // 17.5 is above 16.0, and one sample beyond a limit fails the channel even in a phase cut
    // short.
    QTest::newRow("a sample beyond its limit: FAIL")
        << interrupted(17.5) << "FAILED Напряжение питания supply" + phase + "12.1…17.5 V | 9.0…16.0 V | FAIL";
}

void TestReport::phaseCutShortJudgesNothing()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, row);
    const QString html = page(record);
    // value(1) is the second row, the supply channel, after the GSM step's row; if there are fewer
    // rows, value returns an empty string and the compare fails instead of crashing.
    QCOMPARE(tableRows(html).value(1), row);
    QVERIFY(html.contains(QStringLiteral("Фаза прервана: отсчёты не оценены")));
    QCOMPARE(bannerOf(html), QStringLiteral("error|ОШИБКА|проверка не доведена до итога: Проверка прервана"));
}

// Records that are not whole: every line that parses is on the page, the banner says what the record is, a note
// says what was not read and where, and standard error gets one line a kind of damage.
void TestReport::notWhole_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QStringList>("stderrLines");
    QTest::addColumn<int>("rows"); // of the table: what was read after the damage is there
    const QByteArray pass = fixture(QStringLiteral("check-pass.jsonl"));
    const QByteArray fail = fixture(QStringLiteral("check-fail.jsonl"));
    // The damaged gloss ends with the record's own result, which each row appends, such as "PASS".
    const QString damaged = QStringLiteral("damaged|ЗАПИСЬ ПОВРЕЖДЕНА|показано всё, что прочитано; итог в записи: ");
    const QString incomplete = QStringLiteral("incomplete|ЗАПИСЬ НЕПОЛНАЯ|прогон прерван, итога в записи нет");

    // Cut 40 bytes into line 150, an element of phase 2: a power cut while writing.
    const qsizetype line150 = [&] {
        qsizetype at = 0;
        for (int i = 1; i < 150; ++i)
            at = pass.indexOf('\n', at) + 1;
        return at;
    }();
    QTest::newRow("cut mid-line") << pass.left(line150 + 40) << incomplete
                                  << QStringList{"Последняя строка 150 оборвана на середине.",
                                                 "В записи нет конца прогона: она оборвана до итога."}
                                  << QStringList{"incomplete: the last line (150) is cut short (unterminated string at column 42)",
                                                 "incomplete: no run end"}
                                  << 11; // phase 2's count of incomplete replies was not written yet
    QTest::newRow("garbage line in the middle")
        << withLine(pass, 21, linesOf(pass).at(20).toUtf8() + "\n\x01\xff garbage {") << damaged + "PASS"
        << QStringList{"Строка 22 — не JSON, пропущена."}
        << QStringList{"damaged: line 22: not JSON, skipped (line 22: illegal value at column 2)"} << 12;
    QTest::newRow("a line that is no object")
        << withLine(pass, 30, "[1, 2]") << damaged + "PASS"
        << QStringList{"Строка 30 — не артефакт записи, пропущена."}
        << QStringList{"damaged: line 30: not an artifact of a record, skipped"} << 12;
    // Two runs in one file, as two checks of one unit started in the same second wrote it.
    QTest::newRow("two run ends, FAIL then PASS")
        << fail + R"({"sequenceNumber":111,"timestamp":"2026-12-13T09:20:00.000Z","testRunArtifact":{"testRunEnd":{"status":"COMPLETE","result":"PASS"}}})" "\n"
        << damaged + "FAIL, PASS"
        << QStringList{"Лишний конец прогона в строке 112; итоги в записи: FAIL, PASS.", "Не прошедших оценок в прочитанном: 2."}
        << QStringList{"damaged: a second run end at line 112 (results: FAIL, PASS)"} << 7;
    QTest::newRow("sequence numbers out of order")
        << withLine(withLine(pass, 40, linesOf(pass).at(40).toUtf8()), 41, linesOf(pass).at(39).toUtf8()) << damaged + "PASS"
        << QStringList{"Порядковые номера (sequenceNumber) сбиты в строках 40, 41."}
        << QStringList{"damaged: sequence numbers out of order at lines 40, 41"} << 12;
    // A log of 1 MiB and a byte in one line: skipped without being held, the rest read.
    const QByteArray log = R"({"sequenceNumber":3,"timestamp":"2026-12-13T09:14:02.050Z","testStepArtifact":{"testStepId":"1","log":{"severity":"INFO","message":")";
    const QByteArray end = "\"}}}";
    // The padding of 'x' is sized so that prefix, padding and closing together come to exactly 1
    // MiB + 1 byte, one byte over the limit.
    const QByteArray longLine = log + QByteArray((1 << 20) + 1 - log.size() - end.size(), 'x') + end;
    // Confirms the arithmetic: the line is 1048577 bytes long.
    QCOMPARE(longLine.size(), (1 << 20) + 1);
    QTest::newRow("line over 1 MiB") << withLine(pass, 4, longLine) << damaged + "PASS"
                                     << QStringList{"Строка 4 длиннее 1 МиБ, пропущена."}
                                     << QStringList{"damaged: line 4: longer than 1 MiB, skipped"} << 12;
    QTest::newRow("first lines lost") << withLine(withLine(pass, 1, QByteArray()), 1, QByteArray()) << damaged + "PASS"
                                      << QStringList{"Порядковый номер (sequenceNumber) сбит в строке 1.",
                                                     "В записи нет начала прогона: сведений о приборе нет."}
                                      << QStringList{"damaged: sequence numbers out of order at line 1", "damaged: no run start"}
                                      << 12;
    // 4997 more steps: 5002 in all, the last two past what a page keeps.
    QByteArray steps;
    // Each of the 4997 steps adds a start line and an end line, 9994 lines with no sequence number
    // or timestamp.
    for (int i = 0; i < 4997; ++i)
        steps += QStringLiteral(R"({"testStepArtifact":{"testStepId":"x%1","testStepStart":{"name":"Опрос входов и выходов"}}})" "\n"
                                R"({"testStepArtifact":{"testStepId":"x%1","testStepEnd":{"status":"COMPLETE"}}})" "\n")
                     .arg(i)
                     .toUtf8();
    QTest::newRow("more steps than a page keeps")
        << withLine(pass, 207, steps + linesOf(pass).at(206).toUtf8()) << damaged + "PASS"
        << QStringList{"В записи больше, чем держит страница (5000 шагов, 20000 серий, 20000 оценок, измерений и ошибок): "
                       "строки 10197, 10198, 10199, 10200 не показаны и не оценены."}
        << QStringList{"damaged: more steps, series or items than a page keeps (5000, 20000, 20000), not shown nor "
                       "judged: lines 10197, 10198, 10199, 10200"}
        << 12;
    QTest::newRow("a step without its end")
        << withLine(pass, 9, R"({"sequenceNumber":8,"timestamp":"2026-12-13T09:14:02.150Z","testStepArtifact":{"testStepId":"1","log":{"severity":"INFO","message":"Готово"}}})")
        << "incomplete|ЗАПИСЬ НЕПОЛНАЯ|запись не целая; итог в записи: PASS"
        << QStringList{"Шаги без конца (по порядку): 1."} << QStringList{"incomplete: steps without their end (1)"} << 12;
}

void TestReport::notWhole()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, banner);
    QFETCH(QStringList, notes);
    QFETCH(QStringList, stderrLines);
    QFETCH(int, rows);
    QString error;
    // render is called directly because the test also needs the damage list, which the page helper
    // drops.
    const auto rendered = report::render(record, &error);
    QVERIFY2(rendered, qPrintable(error));
    const QString html = QString::fromUtf8(rendered->html);
    QCOMPARE(bannerOf(html), banner);
    QCOMPARE(notesOf(html), notes);
    // The damage list holds the lines meant for standard error, one a kind of damage, compared in
    // order.
    QCOMPARE(rendered->damage, stderrLines);
    QCOMPARE(tableRows(html).size(), rows);
    // Whatever the record's own result, a record that is not whole never gets the pass banner.
    QVERIFY(!html.contains(QLatin1String("class=\"verdict pass\"")));
    // The page is closed properly even when the record was not.
    QVERIFY(html.endsWith(QLatin1String("</body></html>\n")));
}

// Whole records: the banner says no more than the record.
void TestReport::banner_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("banner");
    const QByteArray bench = fixture(QStringLiteral("bench.jsonl"));
    QTest::newRow("bench session: no unit verdict")
        << bench << "bench|РАБОТА НА СТЕНДЕ|прибор в целом не оценивается, у каждого шага своя оценка";
    QByteArray benchFailed = bench;
    // The bench step's green lamp with PASS becomes a red lamp with FAIL; the banner must still
    // not judge the unit.
    benchFailed.replace(R"("verdict":"lamp-green","type":"PASS")", R"("verdict":"lamp-red","type":"FAIL")");
    QTest::newRow("bench session with a failed step: still no unit verdict")
        << benchFailed << "bench|РАБОТА НА СТЕНДЕ|прибор в целом не оценивается, у каждого шага своя оценка";
    QTest::newRow("bench session that lost its unit: still no unit verdict")
        << QByteArray(bench).replace(R"("testRunEnd":{"status":"COMPLETE")", R"("testRunEnd":{"status":"ERROR")")
        << "bench|РАБОТА НА СТЕНДЕ|прибор в целом не оценивается, у каждого шага своя оценка; сессия прервана";
    QTest::newRow("interrupted check: an error, not FAIL")
        << writtenRecord([](RecordWriter &w, const QString &phase) {
               w.diagnosis(phase, QStringLiteral("supply-interrupted"), "UNKNOWN", QStringLiteral("supply: interrupted"));
               w.stepEnd(phase, "ERROR");
               w.runError(QStringLiteral("interrupted"), QStringLiteral("the check was interrupted"));
               w.runEnd("ERROR", "NOT_APPLICABLE");
           })
        << "error|ОШИБКА|проверка не доведена до итога: Проверка прервана";
    // A power off that failed leaves a diagnosis of type UNKNOWN on a step that judges nothing: the check's PASS
    // stands, as the check said it.
    QTest::newRow("power off UNKNOWN under a PASS end")
        << writtenRecord([](RecordWriter &w, const QString &phase) {
               w.stepEnd(phase);
               const QString off = w.gsmStepStart({QStringLiteral("Выключение модуля GSM"), false}, false);
               w.diagnosis(off, QStringLiteral("step-failed"), "UNKNOWN", QStringLiteral("Ошибка остановки модуля GSM: ERR"));
               w.stepEnd(off);
               w.runEnd("COMPLETE", "PASS");
           })
        << "pass|PASS|годен";
    QTest::newRow("PASS end of a record of no kind")
        << writtenRecord([](RecordWriter &w, const QString &phase) {
               w.stepEnd(phase);
               w.runEnd("COMPLETE", "PASS");
           }).replace(R"("parameters":{"kind":"check"})", R"("parameters":{})")
        << "none|БЕЗ ОЦЕНКИ|итог в записи: PASS; вид записи: —";
    QTest::newRow("written passing check")
        << writtenRecord([](RecordWriter &w, const QString &phase) {
               w.diagnosis(phase, QStringLiteral("supply-in-range"), "PASS", QStringLiteral("supply 12.1…12.3 V"));
               w.stepEnd(phase);
               w.runEnd("COMPLETE", "PASS");
           })
        << "pass|PASS|годен";
}

void TestReport::banner()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, banner);
    const QString html = page(record);
    QCOMPARE(bannerOf(html), banner);
    if (!banner.startsWith(QLatin1String("pass")))
        QVERIFY(!html.contains(QStringLiteral("годен")) || banner.startsWith(QLatin1String("fail")));
    if (banner.startsWith(QLatin1String("bench"))) {
        // Each step shows its own verdict.
        const QStringList rows = tableRows(html);
        // A bench session here has one step, whose row must end in its own PASS or FAIL and whose
        // badge must be on the page.
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().endsWith(QLatin1String(" | PASS")) || rows.first().endsWith(QLatin1String(" | FAIL")),
                 qPrintable(rows.first()));
        QVERIFY(html.contains(QLatin1String("<span class=\"badge pass\">PASS</span>"))
                || html.contains(QLatin1String("<span class=\"badge fail\">FAIL</span>")));
    }
}

// One record, one verdict: the report's banner and the summary's facts take the record's own rule, so they never
// tell a record apart.
void TestReport::oneVerdictForReportAndSummary_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("bannerClass");
    QTest::addColumn<record::Verdict>("verdict");
    // Builds a record with one diagnosis of the given type on the phase, the phase ended, and a
    // run end with the given status and result.
    const auto ended = [](const char *type, const char *status, const char *result) {
        return writtenRecord([=](RecordWriter &w, const QString &phase) {
            w.diagnosis(phase, QStringLiteral("supply-in-range"), type, QStringLiteral("supply 12.1…12.3 V"));
            w.stepEnd(phase);
            w.runEnd(status, result);
        });
    };
    QTest::newRow("pass") << ended("PASS", "COMPLETE", "PASS") << "pass" << record::Verdict::Pass;
    // The record's PASS does not stand over a FAIL diagnosis: both the banner and the summary say
    // fail.
    QTest::newRow("PASS over a FAIL diagnosis") << ended("FAIL", "COMPLETE", "PASS") << "fail" << record::Verdict::Fail;
    QTest::newRow("FAIL") << ended("FAIL", "COMPLETE", "FAIL") << "fail" << record::Verdict::Fail;
    QTest::newRow("a judged channel UNKNOWN alone under PASS") << ended("UNKNOWN", "COMPLETE", "PASS") << "none"
                                                               << record::Verdict::None;
    QTest::newRow("a step that judges nothing UNKNOWN under PASS (power off failed)")
        << writtenRecord([](RecordWriter &w, const QString &phase) {
               w.stepEnd(phase);
               const QString off = w.gsmStepStart({QStringLiteral("Отключение модуля GSM"), false}, false);
               w.diagnosis(off, QStringLiteral("step-failed"), "UNKNOWN", QStringLiteral("Отключение модуля GSM"));
               w.stepEnd(off);
               w.runEnd("COMPLETE", "PASS");
           })
        << "pass" << record::Verdict::Pass;
    // A fourth sample of 17.5 beyond the 16.0 limit turns the record's PASS into fail in both
    // places.
    QTest::newRow("a sample beyond its limit under PASS")
        << writtenRecord([](RecordWriter &w, const QString &phase) {
               w.seriesElement(phase, RecordWriter::seriesId(phase, "supply"), 3, 17.5);
               w.stepEnd(phase);
               w.runEnd("COMPLETE", "PASS");
           })
        << "fail" << record::Verdict::Fail;
    const QByteArray pass = ended("PASS", "COMPLETE", "PASS");
    // The search starts before the final newline, so it finds the newline ahead of the last line,
    // the run end; keeping 30 bytes past it leaves that line cut.
    QTest::newRow("cut") << pass.left(pass.lastIndexOf('\n', pass.size() - 2) + 30) << "incomplete"
                         << record::Verdict::None;
    // Cutting just after that newline drops the run end entirely.
    QTest::newRow("no run end") << pass.left(pass.lastIndexOf('\n', pass.size() - 2) + 1) << "incomplete"
                                << record::Verdict::None;
    // The last line is appended once more, so the record ends with two run ends.
    QTest::newRow("two run ends") << pass + pass.mid(pass.lastIndexOf('\n', pass.size() - 2) + 1) << "damaged"
                                  << record::Verdict::None;
    QTest::newRow("ERROR") << writtenRecord([](RecordWriter &w, const QString &phase) {
        w.diagnosis(phase, QStringLiteral("supply-interrupted"), "UNKNOWN", QStringLiteral("supply: interrupted"));
        w.stepEnd(phase, "ERROR");
        w.runError(QStringLiteral("unit-lost"), QStringLiteral("the unit stopped answering"));
        w.runEnd("ERROR", "NOT_APPLICABLE");
    }) << "error" << record::Verdict::Error;
    QTest::newRow("bench session") << fixture(QStringLiteral("bench.jsonl")) << "bench" << record::Verdict::None;
    QTest::newRow("PASS end of a record of no kind")
        << QByteArray(pass).replace(R"("parameters":{"kind":"check"})", R"("parameters":{})") << "none"
        << record::Verdict::None;
}

void TestReport::oneVerdictForReportAndSummary()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, bannerClass);
    QFETCH(record::Verdict, verdict);
    // section(0, 0) keeps only the banner's class, the part before the first '|'.
    QCOMPARE(bannerOf(page(record)).section(QLatin1Char('|'), 0, 0), bannerClass);
    // The buffer reads the fetched record, a local copy, so the summary scans exactly the bytes
    // the page was made from.
    QBuffer buffer(&record);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const summary::Scan scan = summary::scanRecord(buffer);
    QCOMPARE(scan.facts.verdict, verdict);
    // A record has a verdict in the summary only when it is Pass or Fail; None and Error give
    // none.
    QCOMPARE(summary::hasVerdict(scan.facts), verdict == record::Verdict::Pass || verdict == record::Verdict::Fail);
}

// A diagnosis code read back names the channel and finding it was built of; a step's own code names none.
void TestReport::diagnosisCodesReadBack_data()
{
    using record::diagnoses::Finding;
    QTest::addColumn<QString>("code");
    // An empty channel marks a code that must not read back as a channel finding.
    QTest::addColumn<QString>("channel"); // empty: a step's own code
    QTest::addColumn<int>("finding");
    QTest::newRow("in range") << "supply-in-range" << "supply" << int(Finding::InRange);
    QTest::newRow("out of range") << "signal-out-of-range" << "signal" << int(Finding::OutOfRange);
    QTest::newRow("no readings") << "ain1-no-readings" << "ain1" << int(Finding::NoReadings);
    // The channel name itself holds a dash, so the finding must be found at the end of the code
    // and the rest kept as the channel.
    QTest::newRow("a name with dashes, cut short") << "in-1-interrupted" << "in-1" << int(Finding::Interrupted);
    QTest::newRow("a lamp") << record::diagnoses::LampRed << "" << 0;
    QTest::newRow("the signal unknown") << record::diagnoses::SignalUnknown << "" << 0;
    // A finding with nothing before its dash has no channel, so nothing is read back.
    QTest::newRow("a finding without a channel") << "-in-range" << "" << 0;
}

void TestReport::diagnosisCodesReadBack()
{
    QFETCH(QString, code);
    QFETCH(QString, channel);
    QFETCH(int, finding);
    const auto read = record::diagnoses::channelFinding(code);
    // A finding is read back exactly when a channel is expected, so the step codes and the bare
    // finding must give no value.
    QCOMPARE(read.has_value(), !channel.isEmpty());
    if (!read)
        return;
    QCOMPARE(read->channel, channel);
    QCOMPARE(int(read->finding), finding);
    // Building the code again from the read channel and finding must give the original code, so
    // reading and writing agree.
    QCOMPARE(record::diagnoses::channelCode(channel, read->finding), code);
    // The report, knowing its channels, finds the same one among the names the code may be of.
    QVERIFY(record::diagnoses::channelsNamed(code).contains(channel));
}

void TestReport::duration_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("duration");
    const QByteArray pass = fixture(QStringLiteral("check-pass.jsonl"));
    // The text shown when the duration cannot be trusted; each broken-time row below expects it.
    const QString unknown = QStringLiteral("неизвестна: время в записи не по порядку или неправдоподобно");
    QTest::newRow("in order") << pass << "3.06 с";
    // The writer's first line, the schema's, is a moment older than the run start.
    QTest::newRow("written by the record's writer") << writtenRecord([](RecordWriter &w, const QString &phase) {
        w.stepEnd(phase);
        w.runEnd("COMPLETE", "PASS");
    }) << "2.8 с";
    // The run end's timestamp together with its artifact key identifies that one line, and the
    // count check confirms the replaces below touch only it.
    const QByteArray endAt = R"("timestamp":"2026-12-13T09:14:05.060Z","testRunArtifact":{"testRunEnd")";
    QCOMPARE(pass.count(endAt), 1);
    QTest::newRow("end in the year 9999")
        << QByteArray(pass).replace(endAt, QByteArray(endAt).replace("2026-12-13T09:14:05.060Z", "9999-12-31T23:59:59.000Z"))
        << unknown;
    QTest::newRow("end before the start")
        << QByteArray(pass).replace(endAt, QByteArray(endAt).replace("2026-12-13T09:14:05.060Z", "2026-12-13T09:00:00.000Z"))
        << unknown;
    QTest::newRow("a line out of order")
        << QByteArray(pass).replace(R"("sequenceNumber":100,"timestamp":"2026-12-13T09:14:)",
                                    R"("sequenceNumber":100,"timestamp":"2026-12-13T08:14:)")
        << unknown;
    // The first line is dated year 0, far before every other time in the record.
    QTest::newRow("a start at year 0")
        << QByteArray(pass).replace(R"("sequenceNumber":1,"timestamp":"2026-12-13T09:14:02.000Z")",
                                    R"("sequenceNumber":1,"timestamp":"0000-01-01T00:00:00.000Z")")
        << unknown;
}

void TestReport::duration()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, duration);
    const QString html = page(record);
    QCOMPARE(factOf(html, QStringLiteral("Длительность")), duration);
    // The charts stay on a time axis of seconds or minutes, not of millennia.
    const QStringList labels = timeLabelsOf(chartOf(html, QStringLiteral("Напряжение питания")));
    // The supply chart must still have time labels even when the times are broken.
    QVERIFY(!labels.isEmpty());
    // The last label must be in seconds, ending in " с", or have exactly one colon; a label with
    // more colons fails the test.
    QVERIFY2(labels.last().endsWith(QStringLiteral(" с")) || labels.last().count(QLatin1Char(':')) == 1,
             qPrintable(labels.join(QLatin1Char(' '))));
}

void TestReport::transcript_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("shown");
    QTest::newRow("modem error") << fixture(QStringLiteral("check-fail.jsonl")) << QStringLiteral("Ввод настроек")
                                 << QStringLiteral("---------------------\nВвод настроек\n&gt;AT+CFUN=1\n&lt;\n+CME ERROR: "
                                                   "10\n\nОшибка ввода настроек");
    // The message holds tags, an entity and both kinds of quotes; the raw \" is a JSON escape, so
    // the unit's text reads "q" with plain double quotes.
    const QByteArray markup = R"(<img src=x onerror=alert(1)><script>&amp;</script> \"q\" 'a')";
    QTest::newRow("markup from the unit")
        << fixture(QStringLiteral("check-pass.jsonl")).replace("PIN код введен или отключен", markup)
        << QStringLiteral("Проверка статуса PIN")
        << QStringLiteral("---------------------\nПроверка статуса PIN\n&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;"
                          "&amp;amp;&lt;/script&gt; &quot;q&quot; &#39;a&#39;");
    // A log line longer than any the unit sends: the page keeps its first 2000 characters.
    QTest::newRow("a log line of 3000 characters")
        << fixture(QStringLiteral("check-pass.jsonl")).replace("PIN код введен или отключен", QByteArray(3000, 'w'))
        << QStringLiteral("Проверка статуса PIN")
        << QStringLiteral("---------------------\nПроверка статуса PIN\n") + QString(2000, QLatin1Char('w')) + QChar(0x2026);
}

void TestReport::transcript()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, step);
    QFETCH(QString, shown);
    const QString html = page(record);
    QCOMPARE(transcriptOf(html, step), shown);
    // Over the whole page, not just the transcript, the unit's markup must not survive as a live
    // tag.
    QVERIFY(!html.contains(QLatin1String("<img")));
    QVERIFY(!html.contains(QLatin1String("<script")));
}

void TestReport::charts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("bands");
    QTest::addColumn<bool>("outOfRange");
    // Expected rectangle counts of class "band" and whether any out-of-range circle is drawn, per
    // fixture and channel.
    QTest::newRow("passing check, supply") << "check-pass.jsonl" << "Напряжение питания" << 2 << false;
    QTest::newRow("failing check, supply") << "check-fail.jsonl" << "Напряжение питания" << 1 << true;
    QTest::newRow("failing check, backup") << "check-fail.jsonl" << "Резервное питание" << 1 << false;
    QTest::newRow("bench session, ain1") << "bench.jsonl" << "Аналоговый вход 1" << 0 << false;
}

void TestReport::charts()
{
    QFETCH(QString, file);
    QFETCH(QString, channel);
    QFETCH(int, bands);
    QFETCH(bool, outOfRange);
    const QString html = page(fixture(file));
    const QString chart = chartOf(html, channel);
    QVERIFY2(chart.contains(QLatin1String("<svg class=\"chart\"")), qPrintable(channel));
    // Counts the limit bands drawn in this channel's chart.
    QCOMPARE(chart.count(QLatin1String("<rect class=\"band\"")), bands);
    QVERIFY(chart.contains(QLatin1String("<polyline")));
    // The out-of-range marker must be present exactly when the row expects one.
    QCOMPARE(chart.contains(QLatin1String("<circle class=\"out\"")), outOfRange);
    // The inputs and counters are not volts: no chart of theirs.
    QVERIFY(!html.contains(QStringLiteral("<figcaption>Вх. 1")));
    // Figures are kept whole on a printed page, their caption with them.
    QVERIFY(html.contains(QLatin1String("figure { margin: 1mm 0 3mm; break-inside: avoid;")));
}

// Polling writes a channel only when it changes: the value holds until the next element, so the line goes flat,
// then straight up or down; a phase's every-tick series is drawn point to point.
void TestReport::modemIdentityAndSignal()
{
    // The base record's phase is ignored; two more steps are written after it, one reading the
    // modem and SIM identity, one the signal.
    const QString html = page(writtenRecord([](RecordWriter &w, const QString &) {
        const QString id = w.stepStart(QStringLiteral("Идентификация модема"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("identity")}});
        // Forwards to componentValue in its order: step, component, name, then the value as text.
        const auto read = [&](const QString &step, const char *name, const char *value, const char *component) {
            w.componentValue(step, component, name, QLatin1String(value));
        };
        read(id, RecordWriter::ImeiName, "490154203237518", RecordWriter::ModemId);
        read(id, RecordWriter::ModelName, "GL865-DUAL V3", RecordWriter::ModemId);
        read(id, RecordWriter::RevisionName, "16.01.150", RecordWriter::ModemId);
        read(id, RecordWriter::IccidName, "89701990000000123454", RecordWriter::SimId);
        w.stepEnd(id);
        const QString signal = w.stepStart(QStringLiteral("Уровень сигнала GSM"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("signal")}});
        read(signal, RecordWriter::ImsiName, "250990000123456", RecordWriter::SimId);
        const QString series = RecordWriter::seriesId(signal, "signal");
        // Only a lower limit of -91 dBm; the samples -103, -101 and -99 are all below it, so every
        // reading is out and the channel fails.
        w.seriesStart(signal, series, QStringLiteral("signal"), QStringLiteral("dBm"), RecordWriter::rangeValidators(-91, std::nullopt));
        for (int i = 0; i < 3; ++i)
            w.seriesElement(signal, series, i, -103 + 2 * i);
        w.seriesEnd(signal, series, 3);
        w.stepEnd(signal);
        w.runEnd("COMPLETE", "FAIL");
    }));
    QCOMPARE(factOf(html, QStringLiteral("Модем GSM, IMEI")), QStringLiteral("490154203237518"));
    // Model and revision are shown joined by one space in a single fact.
    QCOMPARE(factOf(html, QStringLiteral("Модем GSM, модель и версия")), QStringLiteral("GL865-DUAL V3 16.01.150"));
    QCOMPARE(factOf(html, QStringLiteral("SIM-карта, ICCID")), QStringLiteral("89701990000000123454"));
    QCOMPARE(factOf(html, QStringLiteral("SIM-карта, IMSI")), QStringLiteral("250990000123456"));
    // The signal charted apart from the volts, its limit as a band, every reading out of it.
    QVERIFY(html.contains(QStringLiteral("<h2>Сигнал GSM</h2>")));
    const QString chart = chartOf(html, QStringLiteral("Уровень сигнала GSM"));
    QVERIFY2(chart.contains(QStringLiteral(", дБм <span class=\"id\">(полоса — пределы)")), qPrintable(chart));
    // Three readings give three points on the signal polyline.
    QCOMPARE(pointsOf(chart).size(), 3);
    QVERIFY(tableRows(html).join(QLatin1Char('\n')).contains(QLatin1String("FAILED ")));

    // A check that never read its modem says so.
    const QString unread = page(writtenRecord([](RecordWriter &w, const QString &) { w.runEnd("COMPLETE", "PASS"); }));
    QCOMPARE(factOf(unread, QStringLiteral("Модем GSM, IMEI")), QStringLiteral("—"));
    QVERIFY(!unread.contains(QStringLiteral("<h2>Сигнал GSM</h2>")));
}

void TestReport::heldSeriesDrawnAsSteps()
{
    const QString bench = chartOf(page(fixture(QStringLiteral("bench.jsonl"))), QStringLiteral("Напряжение питания"));
    QVERIFY(bench.contains(QLatin1String("<polyline class=\"held\"")));
    const QList<QPointF> points = pointsOf(bench);
    QVERIFY(points.size() > 4);
    // In a held line every segment is horizontal or vertical: each point shares its x or its y
    // with the one before.
    for (qsizetype i = 1; i < points.size(); ++i)
        QVERIFY2(points[i].x() == points[i - 1].x() || points[i].y() == points[i - 1].y(),
                 qPrintable(QStringLiteral("a slope from point %1").arg(i - 1)));
    // The last value holds to the end of the polling step, at 09:14:14.650 of 09:14:02…09:14:14.660.
    QVERIFY2(points.last().x() > 46 + 640, qPrintable(QString::number(points.last().x())));

    const QString check = chartOf(page(fixture(QStringLiteral("check-pass.jsonl"))), QStringLiteral("Напряжение питания"));
    QVERIFY(check.contains(QLatin1String("<polyline class=\"sampled\"")));
    const QList<QPointF> sampled = pointsOf(check);
    bool sloped = false;
    for (qsizetype i = 1; i < sampled.size(); ++i)
        sloped = sloped || (sampled[i].x() != sampled[i - 1].x() && sampled[i].y() != sampled[i - 1].y());
    QVERIFY(sloped);
}

// Every chart of a run on one time axis, from the run's start to its end: the channels line up.
void TestReport::oneTimeAxisForTheRun()
{
    const QString html = page(fixture(QStringLiteral("check-pass.jsonl")));
    const QStringList channels{"Напряжение питания", "Резервное питание", "Аналоговый вход 1", "Аналоговый вход 2"};
    // The time labels of the first chart are the reference every other chart must match.
    const QStringList labels = timeLabelsOf(chartOf(html, channels.first()));
    // 3.06 s of run: marks at 0, 1, 2 and 3 s.
    QCOMPARE(labels, (QStringList{"0 с", "1 с", "2 с", "3 с"}));
    // Captures each band's x and width as integers, so two bands compare as "x+width" strings.
    static const QRegularExpression band(QStringLiteral("<rect class=\"band\" x=\"([0-9]+)\" y=\"[0-9.]+\" width=\"([0-9]+)\""));
    QStringList bands;
    for (const auto &m : band.globalMatch(chartOf(html, channels.first())))
        bands.append(m.captured(1) + QLatin1Char('+') + m.captured(2));
    // The two phases give two bands that must not coincide.
    QCOMPARE(bands.size(), 2); // the two phases, apart on the axis
    QVERIFY(bands.first() != bands.last());
    // Every volt channel must carry the same time labels and the same bands in the same places,
    // which holds only if all share one axis.
    for (const QString &channel : channels) {
        const QString chart = chartOf(html, channel);
        QCOMPARE(timeLabelsOf(chart), labels);
        QStringList theirs;
        for (const auto &m : band.globalMatch(chart))
            theirs.append(m.captured(1) + QLatin1Char('+') + m.captured(2));
        QCOMPARE(theirs, bands);
    }
}

// 20000 samples of one channel: the chart keeps what a pixel column shows, not every sample.
void TestReport::largeSeriesReduced()
{
    QByteArray record = fixture(QStringLiteral("bench.jsonl"));
    // The bench record is cut just before the line with sequence number 9, and a new step 9 and
    // series are written from there.
    record.truncate(record.indexOf("{\"sequenceNumber\":9,"));
    // The new ain2 series has no validators, so there are no limits and no bands, only the reduced
    // polyline.
    record += R"({"sequenceNumber":9,"timestamp":"2026-12-13T10:00:00.000Z","testStepArtifact":{"testStepId":"9","testStepStart":{"name":"Опрос входов и выходов"}}})"
              "\n"
              R"({"sequenceNumber":10,"timestamp":"2026-12-13T10:00:00.000Z","testStepArtifact":{"testStepId":"9","measurementSeriesStart":{"name":"ain2","unit":"V","measurementSeriesId":"9-ain2"}}})"
              "\n";
    const int samples = 20000;
    for (int i = 0; i < samples; ++i) {
        // Five samples a second, 200 ms apart: ms is i % 5 * 200, seconds i / 5 % 60, minutes i /
        // 300 % 60, hour 10 + i / 18000. Example: i = 19999 gives 11:06:39.800.
        const QByteArray at = QStringLiteral("2026-12-13T%1:%2:%3.%4Z")
                                  .arg(10 + i / 18000)
                                  .arg(i / 300 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(i / 5 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(i % 5 * 200, 3, 10, QLatin1Char('0'))
                                  .toLatin1();
        record += R"({"testStepArtifact":{"testStepId":"9","measurementSeriesElement":{"index":)" + QByteArray::number(i)
                  + R"(,"value":)" + QByteArray::number(i % 17 * 0.5) + R"(,"timestamp":")" + at
                  + R"(","measurementSeriesId":"9-ain2"}}})" + "\n";
    }
    const QString html = page(record);
    const QString chart = chartOf(html, QStringLiteral("Аналоговый вход 2"));
    const qsizetype points = chart.count(QLatin1Char(',')); // one a point
    // 20000 samples must come down to between 600 and 2880 points.
    QVERIFY2(points > 600 && points <= 4 * 720, qPrintable(QString::number(points)));
    // The reduction also keeps the whole page under 150000 characters.
    QVERIFY2(html.size() < 150000, qPrintable(QString::number(html.size())));
}

// Nothing of it is a record: no page, one reason.
void TestReport::unreadable_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("stderrLines");
    // An empty input is refused with a reason of its own.
    QTest::newRow("empty") << QByteArray() << "not a test record: it is empty";
    // Blank lines, with spaces and a carriage return among them, count as nothing read.
    QTest::newRow("blank lines") << QByteArray("\n \n\r\n") << "not a test record: no line of it is an artifact of one (only blank lines)";
    QTest::newRow("a log file") << QByteArray("Включение модуля GSM\nГотово\n")
                                << "not a test record: no line of it is an artifact of one (line 1: not JSON (";
    QTest::newRow("a limits file") << QByteArray(R"({"phases": [{"seconds": 3}]})" "\n")
                                   << "not a test record: no line of it is an artifact of one (line 1: not an artifact of a record)";
    // 3 MiB of '{' with no newline is a single line over the limit.
    QTest::newRow("one line over 1 MiB") << QByteArray(3 << 20, '{')
                                         << "not a test record: no line of it is an artifact of one (line 1: longer than 1 MiB)";
}

void TestReport::unreadable()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, error);
    QString said;
    // render must fail, with its reason in said.
    QVERIFY(!report::render(record, &said));
    // startsWith allows a parser's detail after the fixed part of the reason.
    QVERIFY2(said.startsWith(error), qPrintable(said));
    // The reason is one line, ready to be written to standard error as is.
    QVERIFY(!said.contains(QLatin1Char('\n')));
    // Without a place for the error, render still fails and returns nothing.
    QVERIFY(!report::render(record, nullptr));
}

// Fields missing or of the wrong type, elements of no series, steps never started, impossible times, values
// too large or too close together to scale: a page all the same.
void TestReport::oddRecordTolerated()
{
    // The record has no sequence numbers, an id of the wrong type, an empty parameters array, a
    // date that cannot exist, validators with a text value, an unsupported type and no fields,
    // values at the double's limits, a time zone offset, an object as a value, an element of an
    // unknown series, two near-equal large values, a diagnosis with no finding after its dash,
    // control characters with a closing pre in a log, and an unknown result.
    const QByteArray record =
        R"({"testRunArtifact":{"testRunStart":{"dutInfo":{"dutInfoId":7,"hardwareInfos":{}},"parameters":[]}}})"
        "\n"
        R"({"timestamp":"9999-99-99T99:99:99Z","testStepArtifact":{"testStepId":"x","measurementSeriesStart":{"name":"ain1","unit":"V","measurementSeriesId":"s","validators":[{"type":"LESS_THAN","value":"a"},{"type":"IN_SET","value":5},{}]}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"x","measurementSeriesElement":{"value":1e308,"timestamp":"0000-01-01T00:00:00Z","measurementSeriesId":"s"}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"x","measurementSeriesElement":{"value":-1e308,"timestamp":"2026-12-13T09:14:02.5+03:00","measurementSeriesId":"s"}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"x","measurementSeriesElement":{"value":{"a":1},"measurementSeriesId":"s"}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"y","measurementSeriesElement":{"value":1,"measurementSeriesId":"none"}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"y","measurementSeriesStart":{"name":"backup","unit":"V","measurementSeriesId":"flat"}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"y","measurementSeriesElement":{"value":1e9,"timestamp":"2026-12-13T09:14:02Z","measurementSeriesId":"flat"}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"y","measurementSeriesElement":{"value":999999999.9999,"timestamp":"2026-12-13T09:14:03Z","measurementSeriesId":"flat"}}})"
        "\n"
        R"({"testStepArtifact":{"testStepId":"x","diagnosis":{"type":"FAIL","verdict":"ain1-"}}})"
        "\n"
        R"({"testStepArtifact":{"log":{"message":"\u0000\u0007</pre>"}}})"
        "\n"
        R"({"testRunArtifact":{"testRunEnd":{"status":"COMPLETE","result":"SOMETHING"}}})"
        "\n";
    QString error;
    const QString html = page(record, &error);
    // A page must be made; if not, the reason is shown.
    QVERIFY2(!html.isEmpty(), qPrintable(error));
    // Its steps never ended: a page that says so, over what the record holds.
    QCOMPARE(bannerOf(html), QStringLiteral("incomplete|ЗАПИСЬ НЕПОЛНАЯ|запись не целая; итог в записи: SOMETHING"));
    QCOMPARE(factOf(html, QStringLiteral("Длительность")),
             QStringLiteral("неизвестна: время в записи не по порядку или неправдоподобно"));
    // NUL and BEL come out as the replacement character U+FFFD, and the escaped </pre> cannot
    // close the transcript block early.
    QVERIFY(html.contains(QStringLiteral("<pre>\uFFFD\uFFFD&lt;/pre&gt;</pre>")));
    // The FAIL diagnosis marks the row failed; the measured range spans both extreme values, the
    // unreadable validators appear as text with a dash for the empty one, and &lt; stays an entity
    // because tableRows removes only tags.
    QVERIFY(tableRows(html).contains(QStringLiteral("FAILED Аналоговый вход 1 ain1 | x | -1e+308…1e+308 V | &lt; a, ∈ 5.0 V,  — | —")));
}

// Builds a main that runs the tests under QCoreApplication with no GUI; the .moc include compiles
// the meta-object code that Q_OBJECT in this .cpp needs.
QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
