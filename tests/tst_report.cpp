// The printable page of a record: its verdict, the table of what was judged,
// the charts, the GSM transcripts, and what it makes of a record it cannot read.
#include "report/Report.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(QFINDTESTDATA(QStringLiteral("records/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page, or an empty text with the error in *error.
QString page(const QByteArray &jsonl, QString *error = nullptr)
{
    QString ignored;
    const auto html = report::renderHtml(jsonl, error ? error : &ignored);
    return html ? QString::fromUtf8(*html) : QString();
}

// The judged table's rows as "item | where | measured | limits | verdict", "FAILED " in front of a marked row.
QStringList tableRows(const QString &html)
{
    const qsizetype from = html.indexOf(QLatin1String("<table class=\"judged\">"));
    const QString table = html.mid(from, html.indexOf(QLatin1String("</table>"), from) - from);
    static const QRegularExpression row(QStringLiteral("<tr( class=\"failed\")?>((?:<td.*?</td>){5})"));
    static const QRegularExpression cell(QStringLiteral("<td[^>]*>(.*?)</td>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QStringList rows;
    for (const auto &m : row.globalMatch(table)) {
        QStringList cells;
        for (const auto &c : cell.globalMatch(m.captured(2)))
            cells.append(c.captured(1).remove(tag));
        rows.append((m.captured(1).isEmpty() ? QString() : QStringLiteral("FAILED ")) + cells.join(QStringLiteral(" | ")));
    }
    return rows;
}

// The chart of a channel: its figure, caption to end.
QString chartOf(const QString &html, const QString &caption)
{
    const qsizetype from = html.indexOf(QStringLiteral("<figure><figcaption>") + caption);
    return from < 0 ? QString() : html.mid(from, html.indexOf(QLatin1String("</figure>"), from) - from);
}

QString transcriptOf(const QString &html, const QString &step)
{
    const qsizetype from = html.indexOf(QStringLiteral("<h3>") + step);
    const qsizetype start = html.indexOf(QLatin1String("<pre>"), from) + 5;
    return from < 0 ? QString() : html.mid(start, html.indexOf(QLatin1String("</pre>"), start) - start);
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void verdictAndFacts_data();
    void verdictAndFacts();
    void rows_data();
    void rows();
    void verdictFromSamples();
    void transcript_data();
    void transcript();
    void charts_data();
    void charts();
    void largeSeriesReduced();
    void unreadable_data();
    void unreadable();
    void oddRecordTolerated();
};

void TestReport::verdictAndFacts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("facts");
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
    QTest::newRow("unit lost") << "check-lost.jsonl" << "error\"><span class=\"word\">ОШИБКА</span>"
                               << QStringList{"<h2>Ошибки</h2>\n<ul>\n<li>unit-lost: Нет ответа от прибора</li>"};
    QTest::newRow("cut short") << "check-cut.jsonl" << "incomplete\"><span class=\"word\">ЗАПИСЬ НЕПОЛНАЯ</span>"
                               << QStringList{"<th>Конец</th><td>нет (запись прервана)</td>",
                                              "<th>Длительность</th><td>—</td>"};
    QTest::newRow("bench session") << "bench.jsonl" << "pass\"><span class=\"word\">PASS</span>"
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
    QVERIFY2(html.contains(QStringLiteral("<div id=\"verdict\" class=\"verdict ") + verdict), qPrintable(html.left(3000)));
    for (const QString &fact : facts)
        QVERIFY2(html.contains(fact), qPrintable(fact));
    // One page on its own: nothing runs, nothing is fetched.
    for (const char *outside : {"<script", "http", "url(", "@import", "src=", "<link"})
        QVERIFY2(!html.contains(QLatin1String(outside), Qt::CaseInsensitive), outside);
    QVERIFY(html.contains(QLatin1String("@page { size: A4;")));
}

void TestReport::rows_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("rows");
    const QString phase = QStringLiteral("Входы и выходы, фаза 1");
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
    QTest::newRow("bench session: polling judges nothing")
        << "bench.jsonl" << QStringList{"Подключение к серверу 192.0.2.10 порт 2225 | GSM | — | — | PASS"};
}

void TestReport::rows()
{
    QFETCH(QString, file);
    QFETCH(QStringList, rows);
    const QString html = page(fixture(file));
    QCOMPARE(tableRows(html), rows);
}

// A record whose own diagnosis and result say PASS while a sample is out of its limits: the page judges the
// samples and says so.
void TestReport::verdictFromSamples()
{
    QByteArray record = fixture(QStringLiteral("check-pass.jsonl"));
    const QByteArray sample = "\"value\":12.3,\"timestamp\":\"2026-12-13T09:14:03.200Z\",\"measurementSeriesId\":\"3-supply\"";
    QCOMPARE(record.count(sample), 1);
    record.replace(sample, QByteArray(sample).replace("12.3", "8.5"));
    const QString html = page(record);
    QVERIFY(tableRows(html).contains(
        QStringLiteral("FAILED Напряжение питания supply | Входы и выходы, фаза 1 | 8.5…12.2 V | 9.0…16.0 V | FAIL")));
    QVERIFY(html.contains(QStringLiteral("Итог в записи — PASS, но не годных оценок в таблице: 1.")));
}

void TestReport::transcript_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("shown");
    QTest::newRow("modem error") << fixture(QStringLiteral("check-fail.jsonl")) << QStringLiteral("Ввод настроек")
                                 << QStringLiteral("---------------------\nВвод настроек\n&gt;AT+CFUN=1\n&lt;\n+CME ERROR: "
                                                   "10\n\nОшибка ввода настроек");
    const QByteArray markup = R"(<img src=x onerror=alert(1)><script>&amp;</script> \"q\" 'a')";
    QTest::newRow("markup from the unit")
        << fixture(QStringLiteral("check-pass.jsonl")).replace("PIN код введен или отключен", markup)
        << QStringLiteral("Проверка статуса PIN")
        << QStringLiteral("---------------------\nПроверка статуса PIN\n&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;"
                          "&amp;amp;&lt;/script&gt; &quot;q&quot; &#39;a&#39;");
}

void TestReport::transcript()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, step);
    QFETCH(QString, shown);
    const QString html = page(record);
    QCOMPARE(transcriptOf(html, step), shown);
    QVERIFY(!html.contains(QLatin1String("<img")));
    QVERIFY(!html.contains(QLatin1String("<script")));
}

void TestReport::charts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("bands");
    QTest::addColumn<bool>("outOfRange");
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
    QCOMPARE(chart.count(QLatin1String("<rect class=\"band\"")), bands);
    QVERIFY(chart.contains(QLatin1String("<polyline")));
    QCOMPARE(chart.contains(QLatin1String("<circle class=\"out\"")), outOfRange);
    // The inputs and counters are not volts: no chart of theirs.
    QVERIFY(!html.contains(QStringLiteral("<figcaption>Вх. 1")));
}

// 20000 samples of one channel: the chart keeps what a pixel column shows, not every sample.
void TestReport::largeSeriesReduced()
{
    QByteArray record = fixture(QStringLiteral("bench.jsonl"));
    record.truncate(record.indexOf("{\"sequenceNumber\":9,"));
    record += R"({"sequenceNumber":9,"timestamp":"2026-12-13T10:00:00.000Z","testStepArtifact":{"testStepId":"9","testStepStart":{"name":"Опрос входов и выходов"}}})"
              "\n"
              R"({"sequenceNumber":10,"timestamp":"2026-12-13T10:00:00.000Z","testStepArtifact":{"testStepId":"9","measurementSeriesStart":{"name":"ain2","unit":"V","measurementSeriesId":"9-ain2"}}})"
              "\n";
    const int samples = 20000;
    for (int i = 0; i < samples; ++i) {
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
    QVERIFY2(points > 600 && points <= 4 * 720, qPrintable(QString::number(points)));
    QVERIFY2(html.size() < 150000, qPrintable(QString::number(html.size())));
}

void TestReport::unreadable_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("error");
    const QByteArray good = fixture(QStringLiteral("check-pass.jsonl"));
    QList<QByteArray> lines = good.split('\n');
    QList<QByteArray> garbled = lines;
    garbled[2] = "{\"sequenceNumber\":2,\"timestamp\":";
    QTest::newRow("cut line") << garbled.join('\n') << "line 3: not JSON (";
    garbled = lines;
    garbled[6] = "[1, 2]";
    QTest::newRow("array") << garbled.join('\n') << "line 7: not a JSON object";
    QTest::newRow("a log file") << QByteArray("Включение модуля GSM\n") << "line 1: not JSON (";
    QTest::newRow("nothing") << QByteArray("\n") << "not a test record: no testRunStart";
    QTest::newRow("no run start") << lines.first() << "not a test record: no testRunStart";
}

void TestReport::unreadable()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, error);
    QString said;
    QVERIFY(!report::renderHtml(record, &said));
    QVERIFY2(said.startsWith(error), qPrintable(said));
    QVERIFY(!report::renderHtml(record, nullptr));
}

// Fields missing or of the wrong type, elements of no series, steps never started, impossible times, values
// too large or too close together to scale: a page all the same.
void TestReport::oddRecordTolerated()
{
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
    QVERIFY2(!html.isEmpty(), qPrintable(error));
    QVERIFY(html.contains(QStringLiteral("<span class=\"word\">БЕЗ ОЦЕНКИ</span><span class=\"gloss\">итог: SOMETHING")));
    QVERIFY(html.contains(QStringLiteral("<pre>\uFFFD\uFFFD&lt;/pre&gt;</pre>")));
    QVERIFY(tableRows(html).contains(QStringLiteral("FAILED Аналоговый вход 1 ain1 | x | -1e+308…1e+308 V | &lt; a, ∈ 5.0 V,  — | —")));
}

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
