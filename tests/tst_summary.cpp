// The summary over collected records: a folder of records with known figures gives exactly those figures, in the
// text and in the page; a damaged record is skipped and said; the index spares every unchanged record, notices a
// changed or removed one, and is made anew when it cannot be read. Records are made by the project's RecordWriter.
#include "record/RecordReader.h"
#include "summary/Index.h"
#include "summary/Page.h"
#include "summary/RecordFacts.h"
#include "summary/Summary.h"
#include "summary/Charts.h"
#include "summary/Capability.h"

#include "summary/MadeRecords.h"

#include "platform/TerminalText.h"
#include "files/UserDirs.h"

#include <QBuffer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace summary;

namespace {

// Every record in these tests starts in December 2026, given in UTC; with TZ set to UTC in
// initTestCase, the day given here is also the local day the summary files the record under.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone::utc());
}

// The three supply samples are mean − 0.05, mean + 0.05 and mean, so their average is mean:
// check(…, 12.0) gives 11.95, 12.05 and 12.0. Every other field keeps its made::Check default,
// which the failed-item test shows to be a passing check.
made::Check check(long serial, const char *station, const QDateTime &start, double mean)
{
    made::Check c;
    c.serial = serial;
    c.station = QString::fromLatin1(station);
    c.start = start;
    c.supply = {mean - 0.05, mean + 0.05, mean};
    return c;
}

// Set as a check's redStep to make it fail at this step; the pareto rows and the failed-item tests
// compare against this same text.
const QString Registration = QString::fromUtf8(made::GsmSteps[3]);

// The folder's figures, by construction (TZ=UTC: days are UTC dates):
// - units 101-110 have checks with a verdict: first checks pass for 101, 104, 106, 107, 108, 109 (6 of 10, 60 %);
//   the last ones for all but 105 (9 of 10, 90 %); 14 checks with a verdict, 4 retests (102, 103 twice, 110);
// - 3 checks without a verdict: 108 lost before its passing check, 111 lost (its only check), 114 killed;
// - 3 bench sessions of 109 and 112; 113's record is cut mid-line;
// - failures: registration 3 (102, 103's first retest, 110), supply 1 (103), incomplete replies 1 (105);
// - supply of phase 1 at the first checks: 11.7, 11.7, 12.3, 12.3 and six of 12.0: mean 12.0, σ 0.2, limits
//   11.4…12.9, so Cpk = 0.6 / 0.6 = 1.00; 103's samples reach 12.95, beyond the limit. Retests and runs without a
//   verdict hold 12.7 or 12.8, which would move the mean if they were counted.
struct Folder {
    // The records folder; initTestCase sets it under the temporary data home before make() runs.
    QString path;
    // Every file written, the cut one included; the index tests compare it with the records seen
    // and opened.
    int files = 0;
    QString cut;       // the damaged record
    // The one-based number of the partial line, as the skip message names it.
    qint64 cutLine = 0;

    // A QVERIFY in a void helper returns from the helper, not from the test; the failure is still
    // recorded, and files is then not counted up.
    void put(const made::Check &c)
    {
        QVERIFY(made::write(made::pathFor(path, c.serial, c.start, "check"), made::record(c)));
        ++files;
    }
    // Bench sessions are written with the kind "bench"; FolderText shows them counted apart,
    // outside the yield.
    void put(const made::Bench &b)
    {
        QVERIFY(made::write(made::pathFor(path, b.serial, b.start, "bench"), made::record(b)));
        ++files;
    }

    void make()
    {
        put(check(101, "bench-01", at(13, 9, 0), 11.7));
        // 102 fails registration on bench-01, then passes on bench-02 two hours later: one retest
        // and a final pass, but not a first pass.
        made::Check c = check(102, "bench-01", at(13, 9, 10), 11.7);
        c.redStep = Registration;
        put(c);
        put(check(102, "bench-02", at(13, 11, 0), 12.8));
        // 103's first check spreads its samples ±0.65 around 12.3, so its highest sample, 12.95,
        // is beyond the upper limit of 12.9. This is the folder's one out-of-limits failure and
        // the one unit outside on the supply.
        c = check(103, "bench-01", at(13, 9, 20), 12.3);
        c.supply = {12.3 - 0.65, 12.3 + 0.65, 12.3};
        put(c);
        // On the next day 103 fails registration at 09:00 and passes on bench-02 at 10:00: two
        // retests for one unit, and its final verdict is PASS.
        c = check(103, "bench-01", at(14, 9, 0), 12.8);
        c.redStep = Registration;
        put(c);
        put(check(103, "bench-02", at(14, 10, 0), 12.8));
        put(check(104, "bench-02", at(13, 9, 30), 12.3));
        // 105's only check has incomplete replies, so it is the one unit that never passes, which
        // leaves the final yield at 9 of 10.
        c = check(105, "bench-01", at(14, 9, 10), 12.0);
        c.incomplete = 2;
        put(c);
        // 106 passes despite a failed power-off; the failed-item test shows that such a check
        // keeps its PASS and adds no failed item.
        c = check(106, "bench-01", at(14, 9, 20), 12.0);
        c.powerOffFailed = true;
        put(c);
        put(check(107, "bench-02", at(14, 9, 30), 12.0));
        // 108's first check is lost and has no verdict, so its first check with a verdict is the
        // 10:10 pass on bench-02. That is why 108 counts among the six first passes.
        c = check(108, "bench-01", at(14, 9, 40), 12.7);
        c.lost = true;
        put(c);
        put(check(108, "bench-02", at(14, 10, 10), 12.0));
        put(check(109, "bench-01", at(13, 9, 40), 12.0));
        // Two bench sessions of 109 on the 13th: they count as sessions and do not touch 109's
        // yield.
        put(made::Bench{109, QStringLiteral("bench-01"), at(13, 12, 0), 10});
        put(made::Bench{109, QStringLiteral("bench-01"), at(13, 13, 0), 10});
        // 110 fails registration, then passes thirty minutes later on the same bench: the third
        // registration failure and the fourth retest.
        c = check(110, "bench-02", at(14, 9, 50), 12.0);
        c.redStep = Registration;
        put(c);
        put(check(110, "bench-02", at(14, 10, 20), 12.8));
        // 111's only check is lost, so it is one of the two units with no verdict at all; 114 is
        // the other.
        c = check(111, "bench-02", at(14, 11, 0), 12.7);
        c.lost = true;
        put(c);
        // 112 has only a bench session: it shows in the units table as bench-only and is not among
        // the ten checked units.
        put(made::Bench{112, QStringLiteral("bench-02"), at(13, 14, 0), 10});
        // Cut in the middle of a line, as a full disk or a crash of the copying tool leaves it.
        QByteArray whole = made::record(check(113, "bench-01", at(14, 12, 0), 12.0));
        // The cut lands 40 bytes past the first newline at or after the middle, meant to fall
        // inside the next line; cutLine counts the kept newlines plus one, giving that partial
        // line's number.
        const qsizetype cutAt = whole.indexOf('\n', whole.size() / 2) + 40;
        cutLine = whole.left(cutAt).count('\n') + 1;
        cut = made::pathFor(path, 113, at(14, 12, 0), "check");
        QVERIFY(made::write(cut, whole.left(cutAt)));
        ++files;
        // 114's run never ends, so it is a check without a verdict; together with 108's lost check
        // and 111 it makes the three that could not be checked.
        c = check(114, "bench-01", at(14, 12, 10), 12.0);
        c.ended = false;
        put(c);
    }
};

const QStringList FolderText{
    QStringLiteral("Проверено приборов: 10 (проверок с итогом: 14)"),
    QStringLiteral("Годны с первой проверки: 6 из 10, 60.0 %"),
    QStringLiteral("Годны в итоге: 9 из 10, 90.0 %"),
    QStringLiteral("Повторных проверок: 4 (приборов: 3)"),
    QStringLiteral("Не удалось проверить: 3 (приборов только без итога: 2)"),
    QStringLiteral("Сеансов на стенде: 3 (приборов: 2), в выход годных не входят"),
    QStringLiteral("Чаще всего не годны (отказов всего: 5):"),
    QStringLiteral("  1. Проверка регистрации в сети — 3, 60.0 %"),
    QStringLiteral("  2. Входы и выходы, фаза 1: incomplete replies — 1, 20.0 %"),
    QStringLiteral("  3. Входы и выходы, фаза 1: supply — 1, 20.0 %"),
    // Supply in the order of the first checks: 11.7, 11.7, 12.3, 12.3, then six of 12.0 (statistics.stdev 0.2,
    // MR̄ 0.1, σ kr. 0.1 / 1.128); backup 4.0 everywhere, no spread beyond the converter's step at 4 V.
    QStringLiteral("Пригодность процесса (ниже 1.33 — отмечено):"),
    QStringLiteral("  Входы и выходы, фаза 1 — supply: n 10, среднее 12.000 V, σ 0.200 V, σ кр. 0.089 V, Ppk 1.00 ниже "
                   "1.33, Cpk 2.26"),
    QStringLiteral("  Входы и выходы, фаза 1 — backup: n 10, среднее 4.000 V, σ 0.000 V, σ кр. 0.000 V; Ppk, Cpk не "
                   "вычислены: σ не больше шага преобразователя (0.025 V)"),
    QStringLiteral("Не учтено файлов: 1 (повреждены: 1)"),
};

// What one in-process summary gives: its run figures and the exact text it wrote to standard
// output and to standard error.
struct Result {
    SummaryRun run;
    QString out, err;
};

// runSummary leaves the file positioned at its end, so the file is flushed and rewound, then read
// back whole in 4 KiB chunks and decoded as UTF-8.
QString readAll(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    QByteArray bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, qsizetype(n));
    return QString::fromUtf8(bytes);
}

// Runs the summary inside the test process, with temporary files as its standard output and error,
// so tests compare the exact text without starting the program.
Result sumUp(const QStringList &inputs, const QString &index, const Period &period = {}, const QString &page = {},
             const QString &identities = {})
{
    std::FILE *out = std::tmpfile(), *err = std::tmpfile();
    Result r;
    r.run = runSummary(SummaryOptions{inputs, period, page, index, {}, identities, {}}, out, err);
    r.out = readAll(out);
    r.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

// The text's lines after its first (which names the times).
QStringList figures(const QString &text)
{
    // SkipEmptyParts drops the empty piece after the final newline, so only the printed lines are
    // kept.
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

// The text of the element with this id, tags dropped.
QString byId(const QString &page, const QString &id)
{
    // The lazy match stops at the first closing tag, so an element with markup inside gives only
    // the text before that markup.
    const QRegularExpression re(QStringLiteral("id=\"%1\">(.*?)</").arg(id));
    return re.match(page).captured(1);
}

// The cells' texts of a table's row whose first cell is `first`, tags dropped.
QStringList row(const QString &page, const QString &table, const QString &first)
{
    // The table is cut out first, so that a row with the same first cell in another table cannot
    // be found.
    const qsizetype start = page.indexOf(QStringLiteral("<table id=\"%1\"").arg(table));
    const qsizetype end = page.indexOf(QStringLiteral("</table>"), start);
    const QString body = page.mid(start, end - start);
    // Static, so the expressions are compiled once for all calls.
    static const QRegularExpression rows(QStringLiteral("<tr>(.*?)</tr>")), cells(QStringLiteral("<td[^>]*>(.*?)</td>")),
        tags(QStringLiteral("<[^>]*>"));
    for (auto r = rows.globalMatch(body); r.hasNext();) {
        QStringList texts;
        for (auto c = cells.globalMatch(r.next().captured(1)); c.hasNext();)
            texts << c.next().captured(1).remove(tags).trimmed();
        // The first matching row wins; an absent row gives an empty list, which tests use to show
        // that a unit or an identity is not listed.
        if (!texts.isEmpty() && texts.first() == first)
            return texts;
    }
    return {};
}

// The statistics row of a measurement's section.
QStringList measure(const QString &page, const QString &channel)
{
    // An absent channel gives an empty list; otherwise the section runs from the channel's marker
    // to the next closing section tag.
    const qsizetype start = page.indexOf(QStringLiteral("data-channel=\"%1\"").arg(channel));
    if (start < 0)
        return {};
    const QString section = page.mid(start, page.indexOf(QStringLiteral("</section>"), start) - start);
    QStringList out;
    for (const char *cls : {"n", "mean", "sigma", "sigma-within", "ppk", "cpk", "limits", "outside", "expected"}) {
        // The name must be followed directly by the closing quote, so "sigma" does not match
        // "sigma-within". A missing cell gives an empty string, which keeps each statistic at its
        // fixed position.
        const QRegularExpression re(QStringLiteral("class=\"[^\"]*\\b%1\">(.*?)</td>").arg(QLatin1String(cls)));
        out << re.match(section).captured(1);
    }
    return out;
}

// Taken by value because QBuffer needs a modifiable byte array to wrap, and the copy lives as long
// as the scan.
Scan scanBytes(QByteArray bytes)
{
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    return scanRecord(b);
}

// The same line as another writer might lay it out: keys in their own order, spaces after every colon and comma.
QByteArray spaced(const QByteArray &line)
{
    // QJsonObject writes its keys sorted, and Indented puts each on its own line; simplified()
    // joins those lines with single spaces, leaving one line with a space after every colon and
    // comma.
    const QByteArray indented = QJsonDocument::fromJson(line).toJson(QJsonDocument::Indented);
    return indented.simplified();
}

// Checks written "unit@day/HH:mm=PASS" (FAIL at registration, ERROR: the unit lost), days of December 2026.
std::vector<made::Check> checksOf(const QString &text)
{
    std::vector<made::Check> out;
    static const QRegularExpression form(QStringLiteral("^(\\d+)@(\\d+)/(\\d\\d):(\\d\\d)=(PASS|FAIL|ERROR)$"));
    for (const QString &one : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = form.match(one);
        if (!m.hasMatch())
            qFatal("not a check: %s", qPrintable(one));
        made::Check c = check(m.captured(1).toLong(), "bench-01", at(m.captured(2).toInt(), m.captured(3).toInt(),
                                                                     m.captured(4).toInt()), 12.0);
        c.redStep = m.captured(5) == u"FAIL" ? Registration : QString();
        c.lost = m.captured(5) == u"ERROR";
        out.push_back(c);
    }
    return out;
}

// The records of those checks, as the program gives them to the summary.
std::vector<RecordRef> refsOf(const std::vector<made::Check> &checks)
{
    std::vector<RecordRef> refs;
    for (const made::Check &c : checks)
        refs.push_back({made::pathFor(QStringLiteral("/records"), c.serial, c.start, "check"), {},
                        scanBytes(made::record(c)).facts});
    return refs;
}

// With records at /records and pages at /pages, links on the page are relative, and the link test
// reads them as ../records/<unit>/….
QString pageOf(const Summary &s, const ShowOptions &show = {})
{
    return QString::fromUtf8(renderPage(s, {}, {QStringLiteral("/records")}, QStringLiteral("/pages"), show));
}

// The validator is looked for beside the source tree; madeRecordsAreValid skips when it is absent.
QString validatorPath()
{
    return QStringLiteral(KESTRELON_SOURCE_DIR "/../shared/tools/ocptv-validate");
}

} // namespace

// QtTest runs the slots in their declared order, all sharing the folder made once by initTestCase.
class SummaryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void knownFolderGivesItsFigures();
    void periodTakesWholeDays_data();
    void periodTakesWholeDays();
    void daysAreTheLocalZones();
    void dayIsTheSameOverAnyPeriod_data();
    void dayIsTheSameOverAnyPeriod();
    void damagedRecordIsSkippedAndSaid_data();
    void damagedRecordIsSkippedAndSaid();
    void shapeScanReadsWhatTheParserReads();
    void failedItemsAreNamedByStepAndChannel_data();
    void failedItemsAreNamedByStepAndChannel();
    void damageIsWhatTheParserRefuses();
    void verdictIsTheRecordsOwnRule_data();
    void verdictIsTheRecordsOwnRule();
    void indexSparesUnchangedRecords();
    void unreadableIndexIsMadeAnew_data();
    void unreadableIndexIsMadeAnew();
    void withoutAnIndexEveryRecordIsRead();
    void madeRecordsAreValid();
    void programSumsUp_data();
    void programSumsUp();
    void leftOutFileIsSaidAndCounted_data();
    void leftOutFileIsSaidAndCounted();
    void recordIsCountedOnce_data();
    void recordIsCountedOnce();
    void namesAreBytes();
    void printableEscapesControls_data();
    void printableEscapesControls();
    void recordTextReachesNoTerminalRaw();
    void pageIsNotWrittenOverAFileOfAnotherKind_data();
    void pageIsNotWrittenOverAFileOfAnotherKind();
    void pageToStandardOutput();
    void failedWriteToStandardOutputIsSaid_data();
    void failedWriteToStandardOutputIsSaid();
    void lockedIndexIsDoneWithout();
    void summariesAtOnceShareOneIndex();
    void userFoldersFollowTheirVariables_data();
    void userFoldersFollowTheirVariables();
    void capabilityKnownAnswers_data();
    void capabilityKnownAnswers();
    void paretoTellsFailuresApart();
    void measurementWithoutFiniteSpreadSaysWhy();
    void everyCheckIsReachable();
    void longPeriodListsTheUnitsWorthALook();
    void yieldIsJudgedAgainstItsTarget();
    void footStatesHowItCounts_data();
    void footStatesHowItCounts();
    void timeAxisIsLabelledByDayOrHour_data();
    void timeAxisIsLabelledByDayOrHour();
    void identitiesAreListedAndFaultsFlagged();
    void pageInBrowser();
    void printedUnitsTableRepeatsItsHeader();

private:
    // Holds the shared folder, the shared index and the pages for the whole run; it is removed
    // with the test object.
    QTemporaryDir tmp;
    // Made once and read by many cases; indexSparesUnchangedRecords copies it before changing
    // anything.
    Folder folder;
    // One index for every case that passes it, so a later case may find it already filled by an
    // earlier one.
    QString index() const { return tmp.filePath(QStringLiteral("cache/index.sqlite")); }
};

void SummaryTest::initTestCase()
{
    // Days are local dates: the known figures are UTC's.
    qputenv("TZ", "UTC");
    // tzset makes the C library take the new TZ at once; without it, local-time conversions could
    // keep the old zone.
    tzset();
    QVERIFY(tmp.isValid());
    // The records directory of a data home: the program finds it by default.
    folder.path = tmp.filePath(QStringLiteral("data/kestrelon/records"));
    // The path lies under tmp/data/kestrelon/records: programSumsUp sets XDG_DATA_HOME to
    // tmp/data, and userFoldersFollowTheirVariables shows that the records directory is the data
    // home plus /kestrelon/records.
    folder.make();
}

void SummaryTest::knownFolderGivesItsFigures()
{
    // The text summary comes first; the page is made afterwards by a second run into its own file.
    const Result text = sumUp({folder.path}, index());
    QCOMPARE(text.run.exitCode, 0);
    QCOMPARE(figures(text.out), FolderText);
    QVERIFY2(text.out.startsWith(QStringLiteral("Сводка по записям Kestrelon: проверки с 2026-12-13 09:00 по 2026-12-14 "
                                                "12:10 (местное время), станций: 2\n")),
             qPrintable(text.out));
    // Standard error holds exactly one line, because only 113's cut record is skipped, named by
    // the line number found in make().
    QCOMPARE(text.err, QStringLiteral("kestrelontest: skipped %1: line %2: cut short or not JSON\n")
                           .arg(folder.cut)
                           .arg(folder.cutLine));

    const QString pagePath = tmp.filePath(QStringLiteral("pages/summary.html"));
    // The page's folder is created before the run that writes the file.
    QDir().mkpath(QFileInfo(pagePath).absolutePath());
    QCOMPARE(sumUp({folder.path}, index(), {}, pagePath).run.exitCode, 0);
    QFile file(pagePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    // Each tile's id and the text its element must hold.
    const std::pair<const char *, const char *> tiles[] = {
        {"units", "10"},       {"checks", "14"},        {"first-pass-yield", "60.0 %"}, {"first-pass", "6"},
        {"final-yield", "90.0 %"}, {"final-pass", "9"}, {"retests", "4"},             {"units-retested", "3"},
        {"could-not", "3"},    {"bench-sessions", "3"}, {"bench-units", "2"},         {"failures-total", "5"},
    };
    for (const auto &[id, value] : tiles)
        QVERIFY2(byId(page, QLatin1String(id)) == QString::fromUtf8(value),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(id), byId(page, QLatin1String(id)))));
    // Day, units, first passes, their yield, final passes, checks, retests, without a verdict. A day's final pass is
    // its last check that day: 103 failed on the 13th and passed only on the 14th.
    QCOMPARE(row(page, QStringLiteral("days"), QStringLiteral("2026-12-13")),
             (QStringList{"2026-12-13", "5", "3", "60.0 %", "4", "6", "1", "0"}));
    // The 14th: units 105, 106, 107, 108 and 110 (103 was first seen the day before). Checks with
    // a verdict are 103 twice, 105–108, and 110 twice, 8 in all. Retests are 103 twice and 110, 3
    // in all. Without a verdict are 108's lost check, 111 and 114.
    QCOMPARE(row(page, QStringLiteral("days"), QStringLiteral("2026-12-14")),
             (QStringList{"2026-12-14", "5", "3", "60.0 %", "4", "8", "3", "3"}));
    QCOMPARE(row(page, QStringLiteral("stations"), QStringLiteral("bench-01")),
             (QStringList{"bench-01", "6", "3", "50.0 %", "5", "7", "1", "2"}));
    // bench-02 counts the units first checked there (104, 107, 108, 110) and also the retests made
    // there: 102, 103 and 110's second check, three of its seven checks.
    QCOMPARE(row(page, QStringLiteral("stations"), QStringLiteral("bench-02")),
             (QStringList{"bench-02", "4", "3", "75.0 %", "4", "7", "3", "1"}));
    // Each bar's share of the five failures and the running total: 3 / 5 = 60 %, then 60 + 20 = 80
    // %, then 100 %.
    QCOMPARE(row(page, QStringLiteral("pareto"), QStringLiteral("1")),
             (QStringList{"1", Registration, "—", "этап не пройден", "3", "60.0 %", "60.0 %"}));
    QCOMPARE(row(page, QStringLiteral("pareto"), QStringLiteral("2")),
             (QStringList{"2", "Входы и выходы, фаза 1", "Неполные ответы incomplete replies", "нет отсчётов (связь)", "1",
                          "20.0 %", "80.0 %"}));
    QCOMPARE(row(page, QStringLiteral("pareto"), QStringLiteral("3")),
             (QStringList{"3", "Входы и выходы, фаза 1", "Напряжение питания supply", "вне пределов", "1", "20.0 %",
                          "100.0 %"}));
    QCOMPARE(row(page, QStringLiteral("failure-kinds"), QStringLiteral("вне пределов")),
             (QStringList{"вне пределов", "1", "20.0 %"}));
    QCOMPARE(row(page, QStringLiteral("failure-kinds"), QStringLiteral("этап не пройден")),
             (QStringList{"этап не пройден", "3", "60.0 %"}));
    // Ppk from σ 0.2, below the target; Cpk from MR̄ / 1.128; the normal fit expects 0.135 % beyond 11.4…12.9.
    QCOMPARE(measure(page, QStringLiteral("supply")),
             (QStringList{"10", "12.000 V", "0.200 V", "0.089 V", "1.00 ниже 1.33", "2.26", "11.4…12.9 V", "1, 10.0 %",
                          "0.14 %"}));
    // No spread beyond a count of the converter: neither index, and the page says why.
    QCOMPARE(measure(page, QStringLiteral("backup")),
             (QStringList{"10", "4.000 V", "0.000 V", "0.000 V", "—", "—", "3.0…4.5 V", "0, 0.0 %", "—"}));
    QVERIFY(page.contains(QStringLiteral("Ppk и Cpk не вычислены: σ не больше шага преобразователя (0.025 V)")));
    // Units: checks with a verdict, without, bench sessions, the last verdict.
    QCOMPARE(row(page, QStringLiteral("units-table"), QStringLiteral("103")).mid(0, 5),
             (QStringList{"103", "3", "0", "0", "PASS"}));
    QCOMPARE(row(page, QStringLiteral("units-table"), QStringLiteral("105")).mid(0, 5),
             (QStringList{"105", "1", "0", "0", "FAIL"}));
    QCOMPARE(row(page, QStringLiteral("units-table"), QStringLiteral("111")).mid(0, 5),
             (QStringList{"111", "0", "1", "0", "не проверен"}));
    QCOMPARE(row(page, QStringLiteral("units-table"), QStringLiteral("112")).mid(0, 5),
             (QStringList{"112", "0", "0", "1", "только стенд"}));
    // The damaged record of 113 adds no unit, so it is absent from the table.
    QVERIFY(row(page, QStringLiteral("units-table"), QStringLiteral("113")).isEmpty());
    // The left-out file is listed by its HTML-escaped path, with the same line number as on
    // standard error.
    QVERIFY(page.contains(folder.cut.toHtmlEscaped() + QStringLiteral(": строка %1: обрезана или не JSON").arg(folder.cutLine)));
    // Every measurement drawn: a histogram with its bins and limits, the values by time with a point per unit.
    QVERIFY(page.count(QStringLiteral("class=\"c-bin\"")) > 0);
    const qsizetype supply = page.indexOf(QStringLiteral("data-channel=\"supply\""));
    const QString section = page.mid(supply, page.indexOf(QStringLiteral("</section>"), supply) - supply);
    // Ten points in the supply section, one for each unit with a verdict.
    QCOMPARE(section.count(QStringLiteral("class=\"c-point\"")), 10);
    QCOMPARE(section.count(QStringLiteral("class=\"c-limit\"")), 4);
    QVERIFY(!page.contains(QStringLiteral("<script")));
}

void SummaryTest::periodTakesWholeDays_data()
{
    QTest::addColumn<QDate>("since");
    QTest::addColumn<QDate>("until");
    QTest::addColumn<QStringList>("text");
    // 103 was first checked on the 13th: its two checks on the 14th are retests, and its supply is not among the
    // first checks'; 109 and 112's sessions were on the 13th.
    QTest::newRow("the second day: a unit first checked the day before is not counted again")
        << QDate(2026, 12, 14) << QDate()
        << QStringList{"Период: 2026-12-14 … —",
                       "Проверено приборов: 5 (проверок с итогом: 8)",
                       "Годны с первой проверки: 3 из 5, 60.0 %",
                       "Годны в итоге: 4 из 5, 80.0 %",
                       "Повторных проверок: 3 (приборов: 2)",
                       "Не удалось проверить: 3 (приборов только без итога: 2)",
                       "Сеансов на стенде: 0 (приборов: 0), в выход годных не входят",
                       "Чаще всего не годны (отказов всего: 3):",
                       "  1. Проверка регистрации в сети — 2, 66.7 %",
                       "  2. Входы и выходы, фаза 1: incomplete replies — 1, 33.3 %",
                       "Пригодность процесса (ниже 1.33 — отмечено):",
                       "  Входы и выходы, фаза 1 — supply: n 5, среднее 12.000 V, σ 0.000 V, σ кр. 0.000 V; Ppk, Cpk "
                       "не вычислены: приборов меньше 10",
                       "  Входы и выходы, фаза 1 — backup: n 5, среднее 4.000 V, σ 0.000 V, σ кр. 0.000 V; Ppk, Cpk "
                       "не вычислены: приборов меньше 10",
                       "Не учтено файлов: 1 (повреждены: 1)"};
    // Supply at the 13th's first checks in time order is 11.7, 11.7, 12.3, 12.3, 12.0. The mean is
    // 12.0, the squared deviations sum to 0.36, and σ = √(0.36 / 4) = 0.3. Moving ranges 0, 0.6,
    // 0, 0.3 give MR̄ 0.225 and σ kr. 0.225 / 1.128 = 0.199.
    QTest::newRow("the first day, its last moment included")
        << QDate() << QDate(2026, 12, 13)
        << QStringList{"Период: — … 2026-12-13",
                       "Проверено приборов: 5 (проверок с итогом: 6)",
                       "Годны с первой проверки: 3 из 5, 60.0 %",
                       "Годны в итоге: 4 из 5, 80.0 %",
                       "Повторных проверок: 1 (приборов: 1)",
                       "Не удалось проверить: 0 (приборов только без итога: 0)",
                       "Сеансов на стенде: 3 (приборов: 2), в выход годных не входят",
                       "Чаще всего не годны (отказов всего: 2):",
                       "  1. Входы и выходы, фаза 1: supply — 1, 50.0 %",
                       "  2. Проверка регистрации в сети — 1, 50.0 %",
                       "Пригодность процесса (ниже 1.33 — отмечено):",
                       "  Входы и выходы, фаза 1 — supply: n 5, среднее 12.000 V, σ 0.300 V, σ кр. 0.199 V; Ppk, Cpk "
                       "не вычислены: приборов меньше 10",
                       "  Входы и выходы, фаза 1 — backup: n 5, среднее 4.000 V, σ 0.000 V, σ кр. 0.000 V; Ppk, Cpk "
                       "не вычислены: приборов меньше 10",
                       "Не учтено файлов: 1 (повреждены: 1)"};
    // Nothing falls in the period, so the yields show "—" for 0 of 0; the damaged file is still
    // listed, as in every row here.
    QTest::newRow("a day without checks") << QDate(2026, 12, 20) << QDate(2026, 12, 21)
                                          << QStringList{"Период: 2026-12-20 … 2026-12-21",
                                                         "Проверено приборов: 0 (проверок с итогом: 0)",
                                                         "Годны с первой проверки: 0 из 0, —",
                                                         "Годны в итоге: 0 из 0, —",
                                                         "Повторных проверок: 0 (приборов: 0)",
                                                         "Не удалось проверить: 0 (приборов только без итога: 0)",
                                                         "Сеансов на стенде: 0 (приборов: 0), в выход годных не входят",
                                                         "Отказов нет.",
                                                         "Не учтено файлов: 1 (повреждены: 1)"};
}

// A null QDate leaves that side of the period open, and the period line shows "—" for it.
void SummaryTest::periodTakesWholeDays()
{
    QFETCH(QDate, since);
    QFETCH(QDate, until);
    QFETCH(QStringList, text);
    const Result r = sumUp({folder.path}, index(), Period::days(since, until));
    QCOMPARE(r.run.exitCode, 0);
    QCOMPARE(figures(r.out), text);
}

void SummaryTest::daysAreTheLocalZones()
{
    // 20:00 UTC on the 13th is 03:00 on the 14th in Novosibirsk (UTC+7): the day a line there calls it.
    QTemporaryDir dir;
    // A record at 20:00 UTC on the 13th.
    made::Check c = check(201, "bench-01", at(13, 20, 0), 12.0);
    QVERIFY(made::write(made::pathFor(dir.path(), c.serial, c.start, "check"), made::record(c)));
    // Both runs happen between setting and restoring TZ, with no check in between, so a failing
    // check cannot leave later cases in Novosibirsk time.
    qputenv("TZ", "Asia/Novosibirsk");
    tzset();
    // The 14th in local time takes the record; an open period ending on the 13th takes none.
    const Result local = sumUp({dir.path()}, index(), Period::days(QDate(2026, 12, 14), QDate(2026, 12, 14)));
    const Result before = sumUp({dir.path()}, index(), Period::days(QDate(), QDate(2026, 12, 13)));
    qputenv("TZ", "UTC");
    tzset();
    // Its start is printed in local time too, as 03:00.
    QVERIFY2(local.out.contains(QStringLiteral("проверки с 2026-12-14 03:00 по 2026-12-14 03:00")), qPrintable(local.out));
    QVERIFY2(local.out.contains(QStringLiteral("Проверено приборов: 1")), qPrintable(local.out));
    QVERIFY2(before.out.contains(QStringLiteral("Проверено приборов: 0")), qPrintable(before.out));
}

void SummaryTest::dayIsTheSameOverAnyPeriod_data()
{
    QTest::addColumn<QString>("checks");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("figures"); // that day's: units firstPass finalPass checks retests couldNot
    // On day 2, unit 12345 is the only unit first checked that day (first pass and final pass).
    // 12346's pass is its retest, so there are 2 checks, 1 retest and nothing without a verdict.
    QTest::newRow("failed the day before, passed: a retest that day, not a unit")
        << "12346@1/09:00=FAIL 12346@2/09:00=PASS 12345@2/10:00=PASS" << QDate(2026, 12, 2) << "1 1 1 2 1 0";
    // Unit k first checked on the k-th: the odd ones fail and pass the next day; every fourth could not be checked
    // just before.
    QString month;
    // Unit k gets an ERROR at 08:00 when k is a multiple of 4 and its first verdict at 09:00 on
    // day k, a FAIL when k is odd. Each odd k also gets a passing retest at 10:00 on day k + 1.
    for (int k = 1; k <= 30; ++k) {
        if (k % 4 == 0)
            month += QStringLiteral("%1@%1/08:00=ERROR ").arg(k);
        month += QStringLiteral("%1@%1/09:00=%2 ").arg(k).arg(k % 2 ? "FAIL" : "PASS");
        if (k % 2)
            month += QStringLiteral("%1@%2/10:00=PASS ").arg(k).arg(k + 1);
    }
    // On the 12th, unit 12 passes first time after its lost 08:00 check (could not: 1), and 11's
    // retest passes: units 1, first and final passes 1, checks 2, retests 1.
    QTest::newRow("a month, retests on the next day") << month << QDate(2026, 12, 12) << "1 1 1 2 1 1";
}

void SummaryTest::dayIsTheSameOverAnyPeriod()
{
    QFETCH(QString, checks);
    QFETCH(QDate, day);
    QFETCH(QString, figures);
    const std::vector<RecordRef> refs = refsOf(checksOf(checks));
    const Summary whole = summarize(refs, {}, {});
    const QString wholePage = pageOf(whole);
    Tally counted;
    // The tally is read in the column order given in the data function.
    QTextStream(&figures) >> counted.units >> counted.firstPass >> counted.finalPass >> counted.checks
        >> counted.retests >> counted.couldNot;
    // The day alone, taken as a one-day period, must give the figures of the row.
    QCOMPARE(summarize(refs, {}, Period::days(day, day)).total, counted);
    int units = 0;
    // Every day of the whole summary gives the same tally, and the same page row, as a summary of
    // that day alone.
    for (const auto &[name, tally] : whole.byDay) {
        const QDate d = QDate::fromString(name, Qt::ISODate);
        const Summary own = summarize(refs, {}, Period::days(d, d));
        QCOMPARE(tally, own.total);
        QCOMPARE(row(wholePage, QStringLiteral("days"), name), row(pageOf(own), QStringLiteral("days"), name));
        units += tally.units;
    }
    // Each unit counted once, on its first day, however the days are taken.
    QCOMPARE(units, whole.total.units);
}

void SummaryTest::damagedRecordIsSkippedAndSaid_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QString>("said");
    const QByteArray good = made::record(check(301, "bench-01", at(13, 9, 0), 12.0));
    // A good record ends with a newline, so its count of newlines is also the number of its last
    // line.
    const qint64 last = good.count('\n'); // the run end's line
    // The one-based number of the line holding byte offset: the newlines before it plus one.
    const auto lineAt = [](const QByteArray &bytes, qsizetype offset) { return bytes.left(offset).count('\n') + 1; };
    const auto said = [](qint64 line, const char *what) { return QStringLiteral("line %1: %2").arg(line).arg(QLatin1String(what)); };

    // Taking 25 bytes off the end leaves the last line unfinished.
    QTest::newRow("cut in the middle of its last line") << good.left(good.size() - 25) << said(last, "cut short or not JSON");
    QByteArray garbage = good;
    // The start of the first line that begins after byte 200; the inserted line takes that number,
    // since the lines before it are unchanged.
    const qsizetype between = good.indexOf('\n', 200) + 1;
    garbage.insert(between, "\x01\x02 not a line of JSON\n");
    QTest::newRow("garbage between lines") << garbage << said(lineAt(good, between), "cut short or not JSON");
    QByteArray brokenFact = good;
    // A doubled brace keeps the run end's key in place, so the line looks like a fact line yet
    // does not parse.
    brokenFact.replace("\"testRunEnd\":{", "\"testRunEnd\":{{");
    QTest::newRow("a fact line of a whole shape that is no JSON") << brokenFact << said(last, "cut short or not JSON");
    QByteArray openString = good;
    const qsizetype element = good.indexOf("\"measurementSeriesId\":\"1-supply\",\"timestamp\"");
    QVERIFY(element > 0);
    // The 33 bytes are the key, the quoted id "1-supply" and the comma after it; the replacement
    // drops the id's closing quote, leaving the string open.
    openString.replace(element, 33, "\"measurementSeriesId\":\"1-supply,");
    QTest::newRow("an element with a string not closed") << openString << said(lineAt(good, element), "cut short or not JSON");
    const QList<QByteArray> lines = good.split('\n');
    QTest::newRow("two runs in one file, lines interleaved")
        << QByteArray(lines[0] + '\n' + lines[1] + '\n' + lines[1] + '\n') << said(3, "a second run in the same file");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("empty");
    // Valid JSON lines with no run start are refused as not a run's record, and no line number is
    // given.
    QTest::newRow("JSON lines of something else") << QByteArray("{\"a\": 1}\n{\"b\": [2]}\n")
                                                  << QStringLiteral("no testRunStart: not the record of a run");
    QByteArray noSerial = good;
    // An empty unit id is refused at the line of the run start.
    noSerial.replace("\"dutInfoId\":\"301\"", "\"dutInfoId\":\"\"");
    QTest::newRow("a run of no unit") << noSerial << said(2, "testRunStart names no unit (dutInfo.dutInfoId)");
}

void SummaryTest::damagedRecordIsSkippedAndSaid()
{
    QFETCH(QByteArray, damaged);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // A good record sits beside the damaged one, so the summary has a unit and the skip is the
    // only message.
    QVERIFY(made::write(made::pathFor(dir.path(), 302, at(13, 10, 0), "check"), made::record(check(302, "bench-01", at(13, 10, 0), 12.0))));
    const QString path = dir.filePath(QStringLiteral("damaged.jsonl"));
    QVERIFY(made::write(path, damaged));
    const Result r = sumUp({dir.path()}, dir.filePath(QStringLiteral("index.sqlite")));
    QCOMPARE(r.run.exitCode, 0);
    QCOMPARE(r.err, QStringLiteral("kestrelontest: skipped %1: %2\n").arg(path, said));
    QVERIFY2(r.out.contains(QStringLiteral("Проверено приборов: 1 (проверок с итогом: 1)\nГодны с первой проверки: 1 из 1")),
             qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("Не учтено файлов: 1 (повреждены: 1)")));
    // Known as damaged, it is said again without being read.
    const Result again = sumUp({dir.path()}, dir.filePath(QStringLiteral("index.sqlite")));
    QCOMPARE(again.run.opened, 0);
    QCOMPARE(again.err, r.err);
}

void SummaryTest::shapeScanReadsWhatTheParserReads()
{
    made::Check c = check(401, "bench-01", at(13, 9, 0), 12.0);
    // Five samples: 13.0 is beyond the upper limit of 12.9, and NaN is not a number, so four
    // samples count and the check fails out of limits.
    c.supply = {11.5, 12.25, 13.0, std::nan(""), 12.125};
    c.redStep = Registration;
    const QByteArray compact = made::record(c);
    // Every line laid out otherwise: the scan cannot take its element lines by their shape alone.
    QByteArray other;
    for (const QByteArray &line : compact.split('\n'))
        if (!line.isEmpty())
            other += spaced(line) + "\r\n";
    // An id with an escape in it is read by the parser.
    other.replace("\"1-supply\"", "\"1-sup\\u0070ly\"");
    const Scan a = scanBytes(compact), b = scanBytes(other);
    QVERIFY(!a.damage && !b.damage);
    // Only the lines that carry a fact (run start and end, step names, series starts, judged items, errors) go
    // through the parser; an element, a step's end or kind by its shape alone, unless its id has an escape.
    qint64 facts = 0;
    // The fact keys found line by line; the scan's parsed-line count must equal this.
    for (const QByteArray &line : compact.split('\n'))
        for (const char *key : {"\"testRunStart\"", "\"testRunEnd\"", "\"testStepStart\"", "\"measurementSeriesStart\"",
                                "\"measurement\"", "\"diagnosis\"", "\"error\""})
            facts += line.contains(key);
    QCOMPARE(a.lines, compact.count('\n'));
    // The record holds more than twelve lines per sample beyond the fact lines, so reading by
    // shape is the common path.
    QVERIFY(a.lines > facts + qint64(c.supply.size()) * 12);
    QCOMPARE(a.parsedLines, facts);
    // In the spaced copy, each of the five supply elements carries the escaped id, so each is
    // parsed as well: five more.
    QCOMPARE(b.parsedLines, facts + qint64(c.supply.size()));
    for (const Scan *s : {&a, &b}) {
        const RecordFacts &f = s->facts;
        QCOMPARE(f.serial, QStringLiteral("401"));
        QCOMPARE(f.station, QStringLiteral("bench-01"));
        QCOMPARE(f.kind, QStringLiteral("check"));
        QCOMPARE(f.firmware, QStringLiteral("KST 1.07"));
        QCOMPARE(f.startMs, at(13, 9, 0).toMSecsSinceEpoch());
        QCOMPARE(f.result, QStringLiteral("FAIL"));
        QCOMPARE(f.values.size(), size_t(2));
        // NaN is a sample that is no number: four numbers count.
        QCOMPARE(f.values[0].channel, QStringLiteral("supply"));
        QCOMPARE(f.values[0].count, qint64(4));
        // (11.5 + 12.25 + 13.0 + 12.125) / 4 = 48.875 / 4 = 12.21875, the mean of the four finite
        // samples.
        QCOMPARE(f.values[0].mean, (11.5 + 12.25 + 13.0 + 12.125) / 4);
        QCOMPARE(f.values[0].min, 11.5);
        QCOMPARE(f.values[0].max, 13.0);
        QCOMPARE(f.values[0].lower, 11.4);
        QCOMPARE(f.values[0].upper, 12.9);
        QCOMPARE(f.values[1].channel, QStringLiteral("backup"));
        QCOMPARE(f.values[1].mean, 4.0);
        QCOMPARE(f.failures, (std::vector<FailedItem>{{QString::fromUtf8(made::Phase1), QStringLiteral("supply"),
                                                       FailureKind::OutOfLimits}}));
        // The NaN is left out and counted.
        QCOMPARE(f.values[0].nonFinite, qint64(1));
    }
}

void SummaryTest::failedItemsAreNamedByStepAndChannel_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("step");    // of the one failed item; empty: none
    QTest::addColumn<QString>("subject");
    QTest::addColumn<FailureKind>("kind");
    const QString phase = QString::fromUtf8(made::Phase1);
    made::Check c = check(701, "bench-01", at(13, 9, 0), 12.0);
    // With no step given no item is expected, so the kind in this row is never read.
    QTest::newRow("nothing failed") << made::record(c) << "PASS" << QString() << QString() << FailureKind::StepFailed;
    made::Check red = c;
    red.redStep = Registration;
    QTest::newRow("a lamp stayed red: its step, the step failed")
        << made::record(red) << "FAIL" << Registration << QString() << FailureKind::StepFailed;
    made::Check high = c;
    high.supply = {12.0, 13.5};
    QTest::newRow("a channel beyond its limit: the phase's channel, out of limits")
        << made::record(high) << "FAIL" << phase << "supply" << FailureKind::OutOfLimits;
    made::Check none = c;
    none.supply.clear();
    QTest::newRow("a channel without readings: the phase's channel, no readings")
        << made::record(none) << "FAIL" << phase << "supply" << FailureKind::NoReadings;
    made::Check incomplete = c;
    incomplete.incomplete = 1;
    // Incomplete replies are a measurement of their own, named "incomplete replies" under the
    // phase, with the kind no readings.
    QTest::newRow("incomplete replies: the phase's measurement, no readings")
        << made::record(incomplete) << "FAIL" << phase << "incomplete replies" << FailureKind::NoReadings;
    made::Check noVersion = c;
    noVersion.firmware.clear();
    // An empty firmware version fails the firmware step.
    QTest::newRow("no firmware version: its step, the step failed")
        << made::record(noVersion) << "FAIL" << QString::fromUtf8(made::Firmware) << QString() << FailureKind::StepFailed;
    made::Check offFailed = c;
    offFailed.powerOffFailed = true;
    // A failed power-off keeps PASS and adds no failed item.
    QTest::newRow("power off failed (UNKNOWN): nothing failed")
        << made::record(offFailed) << "PASS" << QString() << QString() << FailureKind::StepFailed;
}

void SummaryTest::failedItemsAreNamedByStepAndChannel()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, result);
    QFETCH(QString, step);
    QFETCH(QString, subject);
    QFETCH(FailureKind, kind);
    const Scan s = scanBytes(record);
    QVERIFY(!s.damage);
    QCOMPARE(s.facts.result, result);
    // Every row, the power-off one included, leaves the check with a verdict.
    QCOMPARE(hasVerdict(s.facts), true);
    std::vector<FailedItem> expected;
    if (!step.isEmpty())
        expected.push_back({step, subject, kind});
    QCOMPARE(s.facts.failures, expected);
}

void SummaryTest::damageIsWhatTheParserRefuses()
{
    // Records damaged at random, as a failing disk or copy leaves them: the scan, which reads most lines by their
    // shape alone, names the first line the JSON parser refuses, takes nothing the parser reads for damage, and
    // finds the verdict a reading of every line finds.
    made::Check c = check(601, "bench-01", at(13, 9, 0), 12.0);
    c.redStep = Registration;
    const QByteArray good = made::record(c);
    // JSON punctuation, digits, the letters of its literals and escapes, whitespace and two
    // control bytes; sizeof − 1 leaves out the terminating NUL, so it is never picked.
    const char alphabet[] = "{}[]\":,\\ 0123456789.eE+-tfnrulsa/u\t\r\x01\x7f";
    // A line of only spaces, tabs or carriage returns is not counted as refused; this includes the
    // empty piece after the final newline.
    const auto blank = [](const QByteArray &line) {
        return std::all_of(line.begin(), line.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; });
    };
    // Fixed seed: each round's edits are the same in every run, so a failing round can be named
    // and replayed.
    std::mt19937 random(20261213);
    // Gives a value in [0, n); n below 1 is taken as 1, so below(0) gives 0 once the array is
    // emptied.
    const auto below = [&random](qsizetype n) { return qsizetype(random() % quint64(std::max<qsizetype>(n, 1))); };
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = good;
        // One to three edits, stopping early if the record has been emptied.
        for (int edit = 0, edits = 1 + int(below(3)); edit < edits && !bytes.isEmpty(); ++edit) {
            const qsizetype at = below(bytes.size());
            const char ch = alphabet[below(sizeof alphabet - 1)];
            switch (below(4)) {
            case 0: bytes[at] = ch; break;
            case 1: bytes.insert(at, ch); break;
            case 2: bytes.remove(at, 1 + below(4)); break;
            // Truncating at up to 199 bytes past at may leave the size unchanged when that point
            // lies beyond the end.
            default: bytes.truncate(at + below(200)); break;
            }
        }
        // The reference is the one-based number of the first non-blank line that the parser
        // refuses or that is not an object; it is 0 when every line parses.
        qint64 firstRefused = 0, number = 0;
        for (const QByteArray &line : bytes.split('\n')) {
            ++number;
            QJsonParseError error{};
            if (!blank(line) && (!QJsonDocument::fromJson(line, &error).isObject() || error.error != QJsonParseError::NoError)) {
                firstRefused = number;
                break;
            }
        }
        const Scan scan = scanBytes(bytes);
        // The failure message names the round, both line numbers, and the text of the later of the
        // two lines.
        const QByteArray where = "round " + QByteArray::number(round) + ", parser refuses line "
                                 + QByteArray::number(firstRefused) + ", scan says "
                                 + damageText(scan.damage).toUtf8() + ":\n" + bytes.split('\n').value(qsizetype(std::max<qint64>(firstRefused, scan.damage.line) - 1));
        // Read with every line parsed, the record says the same of its unit.
        QBuffer parsed(&bytes);
        QVERIFY(parsed.open(QIODevice::ReadOnly));
        record::ArtifactSink everyLine;
        // The scan's verdict must equal the verdict of a reader that parses every line, whatever
        // the damage.
        QVERIFY2(scan.facts.verdict == record::verdictOf(record::read(parsed, everyLine).says()), where.constData());
        // A second run found before the first refused line is reported in its place. Otherwise the
        // scan must name the refused line as NotJson, and with no refused line it must not report
        // NotJson at all.
        if (firstRefused > 0 && !(scan.damage.reason == Damage::SecondRun && scan.damage.line < firstRefused))
            QVERIFY2(scan.damage == (Damage{Damage::NotJson, firstRefused}), where.constData());
        else
            QVERIFY2(scan.damage.reason != Damage::NotJson, where.constData());
        refused += firstRefused > 0;
    }
    // The damage was mostly of the kind that matters.
    QVERIFY2(refused > 1000, qPrintable(QString::number(refused)));
}

// A check's verdict is the record's own rule, not its run end's word: a PASS end over a failed lamp counts as FAIL,
// a judged channel left UNKNOWN leaves the check without a verdict.
void SummaryTest::verdictIsTheRecordsOwnRule_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("firstPass"); // the figures' line
    QTest::addColumn<QString>("couldNot");
    made::Check red = check(801, "bench-01", at(13, 9, 0), 12.0);
    red.redStep = Registration;
    const QByteArray failed = made::record(red);
    // Guards the replacement below, so the row cannot end up testing an unchanged record.
    QVERIFY(failed.contains(R"("result":"FAIL")"));
    QTest::newRow("PASS end over a FAIL diagnosis: a failed check")
        << QByteArray(failed).replace(R"("result":"FAIL")", R"("result":"PASS")") << "Годны с первой проверки: 0 из 1"
        << "Не удалось проверить: 0";
    const QByteArray passed = made::record(check(801, "bench-01", at(13, 9, 0), 12.0));
    QVERIFY(passed.contains(R"("type":"PASS","verdict":"supply-in-range")"));
    // Turning the supply diagnosis to UNKNOWN leaves the unit unchecked: no unit counted, and one
    // check that could not be made.
    QTest::newRow("a judged channel UNKNOWN under a PASS end: no verdict")
        << QByteArray(passed).replace(R"("type":"PASS","verdict":"supply-in-range")",
                                      R"("type":"UNKNOWN","verdict":"supply-interrupted")")
        << "Проверено приборов: 0" << "Не удалось проверить: 1";
}

void SummaryTest::verdictIsTheRecordsOwnRule()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, firstPass);
    QFETCH(QString, couldNot);
    QTemporaryDir dir;
    QVERIFY(made::write(made::pathFor(dir.path(), 801, at(13, 9, 0), "check"), record));
    const Result r = sumUp({dir.path()}, dir.filePath(QStringLiteral("index.sqlite")));
    QCOMPARE(r.run.exitCode, 0);
    QVERIFY2(r.out.contains(firstPass), qPrintable(r.out));
    QVERIFY2(r.out.contains(couldNot), qPrintable(r.out));
    // The index keeps the verdict: the second summary, from the index alone, says the same.
    const Result again = sumUp({dir.path()}, dir.filePath(QStringLiteral("index.sqlite")));
    QCOMPARE(again.run.opened, 0);
    QCOMPARE(again.out, r.out);
}

void SummaryTest::indexSparesUnchangedRecords()
{
    QTemporaryDir dir;
    const QString records = dir.filePath(QStringLiteral("records")), idx = dir.filePath(QStringLiteral("index.sqlite"));
    QVERIFY(QDir().mkpath(records));
    // cp -a copies with the times kept, and the shared folder itself is left as it was.
    QVERIFY(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), folder.path + QStringLiteral("/."), records}) == 0);
    const Result first = sumUp({records}, idx);
    // A cold index: every file, the cut one included, is both seen and opened.
    QCOMPARE(first.run.records, qint64(folder.files));
    QCOMPARE(first.run.opened, qint64(folder.files));
    QVERIFY(first.run.indexed);

    const Result warm = sumUp({records}, idx);
    QCOMPARE(warm.run.opened, 0);
    QCOMPARE(warm.out, first.out);
    QCOMPARE(warm.err, first.err);

    // 105's only check passes now: read again, and every unit passes in the end.
    const QString path105 = made::pathFor(records, 105, at(14, 9, 10), "check");
    QVERIFY(made::write(path105, made::record(check(105, "bench-01", at(14, 9, 10), 12.0))));
    const Result changed = sumUp({records}, idx);
    // Only the changed file is opened; the rest come from the index.
    QCOMPARE(changed.run.opened, 1);
    QVERIFY2(changed.out.contains(QStringLiteral("Годны в итоге: 10 из 10, 100.0 %")), qPrintable(changed.out));

    // The same bytes with a new time: read again, the same figures.
    QFile touched(path105);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    // A minute ahead of now, so the time surely differs from the one the index holds.
    QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    const Result retimed = sumUp({records}, idx);
    QCOMPARE(retimed.run.opened, 1);
    QCOMPARE(retimed.out, changed.out);

    // Another record of the same size copied over it with its time kept (cp -p): the change time tells; read again.
    QByteArray failing = made::record(check(105, "bench-01", at(14, 9, 10), 12.0));
    QVERIFY(failing.contains("\"result\":\"PASS\""));
    failing.replace("\"result\":\"PASS\"", "\"result\":\"FAIL\"");
    const QString other = dir.filePath(QStringLiteral("other.jsonl"));
    QVERIFY(made::write(other, failing));
    QFile source(other);
    QVERIFY(source.open(QIODevice::ReadWrite));
    // The source gets 105's modification time, which cp -p carries over, so size and modification
    // time both match what the index holds.
    QVERIFY(source.setFileTime(QFileInfo(path105).lastModified(), QFileDevice::FileModificationTime));
    source.close();
    QCOMPARE(QFileInfo(other).size(), QFileInfo(path105).size());
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-p"), other, path105}), 0);
    const Result copiedOver = sumUp({records}, idx);
    QCOMPARE(copiedOver.run.opened, 1);
    // Read again: 105 fails again, giving 9 of 10.
    QVERIFY2(copiedOver.out.contains(QStringLiteral("Годны в итоге: 9 из 10, 90.0 %")), qPrintable(copiedOver.out));

    // Removed: forgotten, with nothing read.
    QVERIFY(QFile::remove(path105));
    const Result removed = sumUp({records}, idx);
    // Nothing is opened; 9 units and 13 checks with a verdict remain.
    QCOMPARE(removed.run.opened, 0);
    QVERIFY2(removed.out.contains(QStringLiteral("Проверено приборов: 9 (проверок с итогом: 13)")), qPrintable(removed.out));

    // A new record in a new folder: that one read.
    QVERIFY(made::write(made::pathFor(records, 120, at(14, 15, 0), "check"), made::record(check(120, "bench-03", at(14, 15, 0), 12.0))));
    const Result added = sumUp({records}, idx);
    QCOMPARE(added.run.opened, 1);
    // Unit 120 on bench-03 passes first time, bringing the totals back to 10 units and 14 checks.
    QVERIFY2(added.out.contains(QStringLiteral("Проверено приборов: 10 (проверок с итогом: 14)")), qPrintable(added.out));

    // One record of the folder summed up alone: the index keeps the folder's other records for its next summary.
    const Result alone = sumUp({made::pathFor(records, 101, at(13, 9, 0), "check")}, idx);
    QCOMPARE(alone.run.records, qint64(1));
    // The index answers for the single record without opening it.
    QCOMPARE(alone.run.opened, 0);
    QVERIFY2(alone.out.contains(QStringLiteral("Проверено приборов: 1 (проверок с итогом: 1)")), qPrintable(alone.out));
    // The folder's other records are still known afterwards.
    QCOMPARE(sumUp({records}, idx).run.opened, 0);
}

void SummaryTest::unreadableIndexIsMadeAnew_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said"); // the start of the line; empty: nothing said
    QTest::newRow("deleted: made again, nothing to say") << "delete" << QString();
    QTest::newRow("garbage in its place") << "garbage" << "could not be read (file is not a database)";
    QTest::newRow("cut to half its size") << "half" << "could not be read (";
    QTest::newRow("another layout") << "layout" << "is of another layout";
}

void SummaryTest::unreadableIndexIsMadeAnew()
{
    QFETCH(QString, damage);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString idx = dir.filePath(QStringLiteral("cache/index.sqlite"));
    const Result first = sumUp({folder.path}, idx);
    QVERIFY(first.run.indexed);
    QFile file(idx);
    if (damage == u"delete") {
        QVERIFY(file.remove());
    } else if (damage == u"garbage") {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 8192 bytes of one value replace the whole file.
        file.write(QByteArray(8192, '\x5a'));
        file.close();
    } else if (damage == u"half") {
        // Only the first half of the file is kept.
        QVERIFY(file.resize(file.size() / 2));
    } else {
        QProcess sqlite;
        // Changes the layout value the index keeps in its meta table, so it no longer matches the
        // one the program expects.
        sqlite.start(QStringLiteral("sqlite3"), {idx, QStringLiteral("UPDATE meta SET value = 'older' WHERE key = 'layout'")});
        if (!sqlite.waitForFinished() || sqlite.exitCode() != 0)
            QSKIP("sqlite3 is not installed");
    }
    const Result r = sumUp({folder.path}, idx);
    const QString expected = QStringLiteral("kestrelontest: the summary index %1 %2").arg(idx, said);
    const QString firstLine = r.err.section(QLatin1Char('\n'), 0, 0);
    // A deleted index is simply made again, so standard error holds only what the first run said.
    if (said.isEmpty())
        QCOMPARE(r.err, first.err);
    else
        QVERIFY2(firstLine.startsWith(expected) && firstLine.endsWith(QStringLiteral(": made anew")), qPrintable(r.err));
    // Made anew, so every record is read again.
    QCOMPARE(r.run.opened, qint64(folder.files));
    QVERIFY(r.run.indexed);
    QCOMPARE(r.out, first.out);
    // Made anew, it serves the next summary.
    QCOMPARE(sumUp({folder.path}, idx).run.opened, 0);
}

void SummaryTest::withoutAnIndexEveryRecordIsRead()
{
    // The cache directory cannot be made: a file is in its place.
    QTemporaryDir dir;
    QVERIFY(made::write(dir.filePath(QStringLiteral("cache")), "a file"));
    const Result r = sumUp({folder.path}, dir.filePath(QStringLiteral("cache/index.sqlite")));
    QCOMPARE(r.run.exitCode, 0);
    // No index, so every file is opened, yet the figures are the same.
    QVERIFY(!r.run.indexed);
    QCOMPARE(r.run.opened, qint64(folder.files));
    QVERIFY2(r.err.startsWith(QStringLiteral("kestrelontest: no summary index (cannot make the directory %1): every record "
                                             "is read\n")
                                  .arg(dir.filePath(QStringLiteral("cache")))),
             qPrintable(r.err));
    QCOMPARE(figures(r.out), FolderText);
}

void SummaryTest::madeRecordsAreValid()
{
    if (!QFileInfo::exists(validatorPath()))
        QSKIP("../shared/tools/ocptv-validate is not beside this clone: the records are not checked against the schema");
    // Three variants of one passing check, each with a single field changed.
    made::Check lost = check(501, "bench-01", at(13, 9, 0), 12.0), offFailed = lost, red = lost;
    lost.lost = true;
    offFailed.powerOffFailed = true;
    red.redStep = Registration;
    QTemporaryDir dir;
    int i = 0;
    // Each record goes to its own file and through the validator; a nonzero exit prints the
    // validator's output.
    for (const QByteArray &bytes : {made::record(lost), made::record(offFailed), made::record(red),
                                    made::record(made::Bench{502, QStringLiteral("bench-02"), at(13, 10, 0), 20})}) {
        const QString path = dir.filePath(QStringLiteral("%1.jsonl").arg(i++));
        QVERIFY(made::write(path, bytes));
        QProcess p;
        p.start(QStringLiteral("python3"), {validatorPath(), path});
        // The validator is given up to a minute.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())));
    }
}

void SummaryTest::programSumsUp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrIs");
    // With only --summary, the program reads its default records directory, which programSumsUp
    // points at the shared folder through XDG_DATA_HOME.
    QTest::newRow("the records directory by default")
        << QStringList{"--summary"} << 0 << FolderText.join(QLatin1Char('\n'))
        << QStringLiteral("kestrelontest: skipped %1: line %2: cut short or not JSON\n").arg(folder.cut).arg(folder.cutLine);
    // Unit 101's folder plus 104's single record, limited to the 13th: both pass first time, 2 of
    // 2.
    QTest::newRow("a unit's folder and another's record, a period")
        << QStringList{"--summary", folder.path + "/101", made::pathFor(folder.path, 104, at(13, 9, 30), "check"),
                       "--since", "2026-12-13", "--until", "2026-12-13"}
        << 0 << QStringLiteral("Проверено приборов: 2 (проверок с итогом: 2)\nГодны с первой проверки: 2 из 2, 100.0 %")
        << QString();
    // A missing input ends with status 2 and the system's reason.
    QTest::newRow("a folder that is not there") << QStringList{"--summary", tmp.filePath("nowhere")} << 2 << QString()
                                                << "kestrelontest: cannot read " + tmp.filePath("nowhere")
                                                       + ": No such file or directory\n";
    QTest::newRow("-o -: the page on standard output")
        << QStringList{"--summary", folder.path + "/101", "-o", "-"} << 0 << QStringLiteral("<!DOCTYPE html>") << QString();
    // /dev/null is not a folder, so the write fails; the reason after ": " comes from the system,
    // so only the start of the line is compared.
    QTest::newRow("a page that cannot be written")
        << QStringList{"--summary", folder.path + "/101", "-o", "/dev/null/page.html"} << 2 << QString()
        << "kestrelontest: cannot write /dev/null/page.html: ";
}

void SummaryTest::programSumsUp()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrIs);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The data home is tmp/data, where the records folder was set by initTestCase.
    env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data")));
    // A cache home of its own inside tmp, so the program keeps its files out of the user's cache.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp.filePath(QStringLiteral("program-cache")));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTRELON_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(program.readAllStandardOutput()), err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitCode(), status);
    QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    // A stderr pattern ending in ": " is matched as a prefix; any other must match exactly, and an
    // empty one means nothing was written.
    QVERIFY2(stderrIs.endsWith(QLatin1String(": ")) ? err.startsWith(stderrIs) : err == stderrIs, qPrintable(err));
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Twelve units around 10.0 in the order they were checked.
const std::vector<double> Twelve{9.8, 10.1, 10.0, 9.9, 10.3, 10.2, 9.7, 10.0, 10.1, 9.9, 10.4, 9.6};

// An expected NaN matches only NaN. Otherwise the tolerance is 1e-9 relative, but never below 1e-9
// absolute; for example, 2.886751346e+307 is met within about 2.9e+298.
bool near(double actual, double expected)
{
    if (std::isnan(expected))
        return std::isnan(actual);
    return std::fabs(actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected));
}

// A summary of the given records, as the program makes it (TZ=UTC).
Summary summed(const std::vector<made::Check> &checks, const QString &reportOf = {})
{
    std::vector<RecordRef> refs = refsOf(checks);
    // The record whose file name equals reportOf gets a rendered report beside it, its .jsonl name
    // ending in .html instead; the other records have none.
    for (RecordRef &r : refs)
        if (QFileInfo(r.path).fileName() == reportOf)
            r.report = QString(r.path).replace(".jsonl", ".html");
    return summarize(refs, {}, {});
}

} // namespace

void SummaryTest::capabilityKnownAnswers_data()
{
    // The figures are Python's: statistics.stdev, the mean of the moving ranges over 1.128, NormalDist for the share
    // the fit expects beyond the limits.
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("resolution");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("nonFinite");
    QTest::addColumn<double>("sigma");
    QTest::addColumn<double>("movingRange");
    QTest::addColumn<double>("ppk");
    QTest::addColumn<double>("cpk");
    QTest::addColumn<double>("expected");
    QTest::addColumn<NotComputed>("ppkWhy");
    QTest::addColumn<NotComputed>("cpkWhy");
    const auto ok = NotComputed::No;
    // Twelve sums to 120, a mean of 10.0. The nearer limit is 9.2, 0.8 away, so Ppk = 0.8 / (3 ×
    // 0.23741) = 1.1232. The moving ranges sum to 3.4, so MR̄ = 3.4 / 11 = 0.30909, σ within is
    // 0.27402, and Cpk = 0.8 / 0.82205 = 0.97318.
    QTest::newRow("two-sided: the nearer limit") << Twelve << 9.2 << 11.0 << 0.01 << 12 << 0 << 0.2374102701 << 0.3090909091
                                                 << 1.123231386 << 0.9731764706 << 0.0003889076638 << ok << ok;
    // Only the upper limit counts: (10.5 − 10.0) / (3 × 0.23741) = 0.70202.
    QTest::newRow("one-sided, an upper limit") << Twelve << -Inf << 10.5 << 0.01 << 12 << 0 << 0.2374102701
                                               << 0.3090909091 << 0.702019616 << 0.6082352941 << 0.01759962044 << ok << ok;
    // Only the lower limit counts: (10.0 − 9.4) / 0.71223 = 0.84242.
    QTest::newRow("one-sided, a lower limit") << Twelve << 9.4 << Inf << 0.01 << 12 << 0 << 0.2374102701 << 0.3090909091
                                              << 0.8424235392 << 0.7298823529 << 0.005747644419 << ok << ok;
    std::vector<double> drifting;
    for (int i = 0; i < 12; ++i)
        drifting.push_back(10 + 0.05 * i);
    // Values run from 10.00 to 10.55 in steps of 0.05, so every moving range is 0.05 and σ within
    // is 0.0443. The mean of 10.275 is 0.725 from the upper limit, so Cpk = 0.725 / 0.1330 =
    // 5.452, while Ppk = 0.725 / (3 × 0.18028) = 1.3405.
    QTest::newRow("a slow drift: short-term σ far below the overall one")
        << drifting << 9.5 << 11.0 << 0.01 << 12 << 0 << 0.1802775638 << 0.05 << 1.340525474 << 5.452
        << 3.748634061e-05 << ok << ok;
    // Below ten units, σ and MR̄ are still given; only the two indices are withheld.
    QTest::newRow("nine units: too few for either index")
        << std::vector<double>(Twelve.begin(), Twelve.begin() + 9) << 9.2 << 11.0 << 0.01 << 9 << 0 << 0.1900292375
        << 0.2375 << NaN << NaN << NaN << NotComputed::TooFew << NotComputed::TooFew;
    QTest::newRow("every unit the same: no spread") << std::vector<double>(12, 3.97) << 3.0 << 4.5 << 0.025 << 12 << 0 << 0.0
                                                    << 0.0 << NaN << NaN << NaN << NotComputed::NoSpread
                                                    << NotComputed::NoSpread;
    std::vector<double> withinACount;
    for (int i = 0; i < 12; ++i)
        withinACount.push_back(i % 2 ? 3.9705 : 3.9700);
    // The values alternate between 3.9700 and 3.9705, 0.0005 apart, which is less than one 0.025
    // step of the converter: no spread is counted although σ is not zero.
    QTest::newRow("values within a count of the converter: the same reading")
        << withinACount << 3.0 << 4.5 << 0.025 << 12 << 0 << 0.0002611164839 << 0.0005 << NaN << NaN << NaN
        << NotComputed::NoSpread << NotComputed::NoSpread;
    std::vector<double> withNonFinite(Twelve.begin(), Twelve.begin() + 11);
    withNonFinite.push_back(Inf);
    withNonFinite.push_back(NaN);
    // Inf and NaN are left out and counted: n is 11 and nonFinite is 2.
    QTest::newRow("samples not finite: left out and counted")
        << withNonFinite << 9.2 << 11.0 << 0.01 << 11 << 2 << 0.2110579412 << 0.26 << 1.320906843 << 1.20951049
        << 3.953889163e-05 << ok << ok;
    // With both limits infinite there is no index, though σ and MR̄ are still given.
    QTest::newRow("no limits") << Twelve << -Inf << Inf << 0.01 << 12 << 0 << 0.2374102701 << 0.3090909091 << NaN << NaN
                               << NaN << NotComputed::NoLimits << NotComputed::NoLimits;
    std::vector<double> huge(11, 12.0);
    huge.push_back(1e308);
    // Eleven values of 12.0 and one of 1e308 give a mean of about 8.33e306, above the upper limit,
    // so both indices are negative and the whole fit lies outside (1.0). MR̄ = 1e308 / 11.
    // Squaring a deviation that large would overflow a double, yet σ must come out as a finite
    // 2.887e307.
    QTest::newRow("a value near the largest double: figures, not an overflow")
        << huge << 11.0 << 13.0 << 0.023 << 12 << 0 << 2.886751346e+307 << 9.090909091e+306 << -0.09622504486
        << -0.3446666667 << 1.0 << ok << ok;
}

void SummaryTest::capabilityKnownAnswers()
{
    QFETCH(std::vector<double>, values);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(double, resolution);
    const Capability c = capability(values, lower, upper, resolution);
    QTEST(c.n, "n");
    QTEST(c.nonFinite, "nonFinite");
    QFETCH(double, sigma);
    QFETCH(double, movingRange);
    QFETCH(double, ppk);
    QFETCH(double, cpk);
    QFETCH(double, expected);
    QVERIFY2(near(c.sigma, sigma), qPrintable(QString::number(c.sigma, 'g', 12)));
    QVERIFY2(near(c.movingRange, movingRange), qPrintable(QString::number(c.movingRange, 'g', 12)));
    // σ within is checked in every row as MR̄ / 1.128.
    QVERIFY2(near(c.sigmaWithin, movingRange / 1.128), qPrintable(QString::number(c.sigmaWithin, 'g', 12)));
    QVERIFY2(near(c.ppk, ppk), qPrintable(QString::number(c.ppk, 'g', 12)));
    QVERIFY2(near(c.cpk, cpk), qPrintable(QString::number(c.cpk, 'g', 12)));
    // The expected share outside is compared to within 1e-6.
    QVERIFY2(std::isnan(expected) ? std::isnan(c.expectedOutside) : std::fabs(c.expectedOutside - expected) < 1e-6,
             qPrintable(QString::number(c.expectedOutside, 'g', 12)));
    QTEST(c.ppkWhy, "ppkWhy");
    QTEST(c.cpkWhy, "cpkWhy");
}

void SummaryTest::paretoTellsFailuresApart()
{
    // One of each kind, and the supply twice over: out of limits once, without readings once.
    std::vector<made::Check> checks;
    made::Check c = check(801, "bench-01", at(13, 9, 0), 12.0);
    c.supply = {12.0, 13.5};
    checks.push_back(c);
    c = check(802, "bench-01", at(13, 9, 10), 12.0);
    c.supply.clear();
    checks.push_back(c);
    c = check(803, "bench-01", at(13, 9, 20), 12.0);
    c.incomplete = 3;
    checks.push_back(c);
    c = check(804, "bench-01", at(13, 9, 30), 12.0);
    c.redStep = Registration;
    checks.push_back(c);
    c = check(805, "bench-01", at(13, 9, 40), 12.0);
    c.firmware.clear();
    checks.push_back(c);
    const Summary s = summed(checks);
    QCOMPARE(s.failureTotal, 5);
    // By kind: 801 is out of limits, 802 and 803 have no readings, and 804 and 805 failed a step.
    QCOMPARE(s.failuresByKind, (std::array<int, 3>{1, 2, 2}));
    const QString phase = QString::fromUtf8(made::Phase1);
    std::vector<FailedItem> items;
    for (const FailureCount &f : s.failures) {
        QCOMPARE(f.count, 1);
        items.push_back(f.item);
    }
    // The supply out of limits and the supply without readings are two bars, not one of two.
    QVERIFY(std::find(items.begin(), items.end(), FailedItem{phase, "supply", FailureKind::OutOfLimits}) != items.end());
    QVERIFY(std::find(items.begin(), items.end(), FailedItem{phase, "supply", FailureKind::NoReadings}) != items.end());
    QVERIFY(std::find(items.begin(), items.end(), FailedItem{phase, "incomplete replies", FailureKind::NoReadings})
            != items.end());
    QVERIFY(std::find(items.begin(), items.end(), FailedItem{Registration, {}, FailureKind::StepFailed}) != items.end());
    QVERIFY(std::find(items.begin(), items.end(), FailedItem{QString::fromUtf8(made::Firmware), {}, FailureKind::StepFailed})
            != items.end());
    // Each bar named by its step and channel, under it.
    const QString page = pageOf(s);
    const QRegularExpression names(QStringLiteral("class=\"c-name\"[^>]*>([^<]*)</text>"));
    QStringList named;
    for (auto m = names.globalMatch(page); m.hasNext();)
        named << m.next().captured(1);
    // Five bars, each labelled once; both supply bars carry the same label, so only their kind
    // tells them apart.
    QCOMPARE(named.size(), 5);
    QVERIFY2(named.count(phase + QStringLiteral(": Напряжение питания supply")) == 2, qPrintable(named.join(" | ")));
    QVERIFY2(named.contains(Registration), qPrintable(named.join(" | ")));
    // Two of the five failures: 40.0 %.
    QCOMPARE(row(page, QStringLiteral("failure-kinds"), QStringLiteral("нет отсчётов (связь)")),
             (QStringList{"нет отсчётов (связь)", "2", "40.0 %"}));
    QVERIFY(page.contains(QStringLiteral("class=\"c-cumulative\"")));
}

void SummaryTest::measurementWithoutFiniteSpreadSaysWhy()
{
    // Twelve units alike, one of them with a sample near the largest double and one with a sample that is no number.
    std::vector<made::Check> checks;
    for (int i = 0; i < 12; ++i) {
        made::Check c = check(900 + i, "bench-01", at(13, 9, i * 2), 12.0);
        c.supply = {12.0, 12.0};
        // Unit 903 has one NaN sample, counted as not a number; every other sample is 12.0, so
        // there is no spread.
        if (i == 3)
            c.supply = {12.0, std::nan("")};
        checks.push_back(c);
    }
    Summary s = summed(checks);
    const auto supply = [](const Summary &s) {
        return *std::find_if(s.measures.begin(), s.measures.end(), [](const Measure &m) { return m.channel == u"supply"; });
    };
    QCOMPARE(supply(s).nonFinite, qint64(1));
    QCOMPARE(supply(s).cap.ppkWhy, NotComputed::NoSpread);
    QString page = pageOf(s);
    QVERIFY(page.contains(QStringLiteral("Ppk и Cpk не вычислены: σ не больше шага преобразователя (0.023 V)")));
    QVERIFY(page.contains(QStringLiteral("отсчётов не числом (бесконечность, NaN) не учтено: 1")));
    // The axis of values alike spans ten counts of the converter: its labels differ.
    const qsizetype where = page.indexOf(QStringLiteral("data-channel=\"supply\""));
    const QString section = page.mid(where, page.indexOf(QStringLiteral("</section>"), where) - where);
    // The axis value labels: right-aligned text in the chart's label colour.
    const QRegularExpression labels(QStringLiteral("<text x=\"[^\"]*\" y=\"[^\"]*\" text-anchor=\"end\" fill=\"#333\">([0-9.]+)</text>"));
    QStringList ticks;
    for (auto m = labels.globalMatch(section); m.hasNext();)
        ticks << m.next().captured(1);
    // At least three labels and none repeated; removeDuplicates returns how many it removed.
    QVERIFY2(ticks.size() >= 3 && ticks.removeDuplicates() == 0, qPrintable(ticks.join(' ')));

    // Unit 905 now averages (12 + 1e308) / 2 = 5e307.
    checks[5].supply = {12.0, 1e308};
    s = summed(checks);
    // The mean and Ppk stay finite even so.
    QVERIFY(std::isfinite(supply(s).cap.mean) && std::isfinite(supply(s).cap.ppk));
    page = pageOf(s);
    // No coordinate or figure that is no number.
    QVERIFY(!page.contains(QRegularExpression(QStringLiteral("[\">]-?(nan|inf)[\"<]"),
                                              QRegularExpression::CaseInsensitiveOption)));
    // The twelve units' mean, (11 × 12 + 5e307) / 12 ≈ 4.167e306, is printed as a number in
    // exponent form.
    QCOMPARE(measure(page, QStringLiteral("supply")).at(1), QStringLiteral("4.167e+306 V"));
}

void SummaryTest::everyCheckIsReachable()
{
    // 601 failed twice, then passed; its second record was rendered beside it.
    std::vector<made::Check> checks;
    made::Check c = check(601, "bench-01", at(13, 9, 0), 12.0);
    c.redStep = Registration;
    checks.push_back(c);
    // The same failing check again, an hour later.
    c.start = at(13, 10, 0);
    checks.push_back(c);
    checks.push_back(check(601, "bench-01", at(13, 11, 0), 12.0));
    // Only the second record's file name gets a report.
    const QString rendered = QFileInfo(made::pathFor(QStringLiteral("/records"), 601, at(13, 10, 0), "check")).fileName();
    const QString page = pageOf(summed(checks, rendered));
    const QStringList cells = row(page, QStringLiteral("units-table"), QStringLiteral("601"));
    QCOMPARE(cells.mid(0, 5), (QStringList{"601", "3", "0", "0", "PASS"}));
    // The unit's row is cut from its serial cell to the row's end.
    const qsizetype where = page.indexOf(QStringLiteral("<td>601</td>"));
    const QString unit = page.mid(where, page.indexOf(QStringLiteral("</tr>"), where) - where);
    const QRegularExpression links(QStringLiteral("<a href=\"([^\"]*)\">([^<]*)</a>"));
    QStringList hrefs, texts;
    for (auto m = links.globalMatch(unit); m.hasNext();) {
        const auto match = m.next();
        hrefs << match.captured(1);
        texts << match.captured(2);
    }
    // One link per check, three in all.
    QCOMPARE(hrefs.size(), 3);
    QCOMPARE(unit.count(QStringLiteral(">FAIL<")), 2);
    // The rendered one links to its report; the others to their records, named whole.
    QCOMPARE(hrefs.at(1), QStringLiteral("../records/601/") + QString(rendered).replace(".jsonl", ".html"));
    QCOMPARE(texts.at(1), QStringLiteral("протокол"));
    QVERIFY(hrefs.at(0).endsWith(QStringLiteral(".jsonl")) && hrefs.at(2).endsWith(QStringLiteral(".jsonl")));
    QCOMPARE(texts.at(0), QFileInfo(made::pathFor(QStringLiteral("/records"), 601, at(13, 9, 0), "check")).fileName());
    QVERIFY(!page.contains(QStringLiteral("text-overflow")));
    // The header is the table's head: a printed table repeats it on every page.
    QVERIFY(page.contains(QStringLiteral("<table id=\"units-table\"")));
    QVERIFY(page.contains(QStringLiteral("<thead><tr><th>Прибор</th>")));
}

void SummaryTest::longPeriodListsTheUnitsWorthALook()
{
    // Forty days: one unit a day, passing, but for 1003 failing once and 1007 retested.
    std::vector<made::Check> checks;
    for (int day = 0; day < 40; ++day) {
        // Day 0 is December 1, so the forty days run on into January.
        made::Check c = check(1000 + day, "bench-01", at(1, 9, 0).addDays(day), 12.0);
        if (day == 3)
            c.redStep = Registration;
        checks.push_back(c);
        // 1007 is checked again an hour later: two checks, one of them a retest.
        if (day == 7) {
            c.start = c.start.addSecs(3600);
            checks.push_back(c);
        }
    }
    const Summary s = summed(checks);
    QString page = pageOf(s);
    // Only the units with something to look at are listed: 2 of 40.
    QCOMPARE(byId(page, QStringLiteral("units-shown")).contains(QStringLiteral("2 из 40")), true);
    QCOMPARE(row(page, QStringLiteral("units-table"), QStringLiteral("1003")).value(4), QStringLiteral("FAIL"));
    QCOMPARE(row(page, QStringLiteral("units-table"), QStringLiteral("1007")).value(1), QStringLiteral("2"));
    QVERIFY(row(page, QStringLiteral("units-table"), QStringLiteral("1004")).isEmpty());
    ShowOptions all;
    all.allUnits = true;
    page = pageOf(s, all);
    // With every unit shown, the note on how many are listed is gone.
    QVERIFY(byId(page, QStringLiteral("units-shown")).isEmpty());
    QCOMPARE(row(page, QStringLiteral("units-table"), QStringLiteral("1004")).value(4), QStringLiteral("PASS"));
}

void SummaryTest::yieldIsJudgedAgainstItsTarget()
{
    // Four units, three pass at their first check: 75 %.
    std::vector<made::Check> checks;
    for (int i = 0; i < 4; ++i) {
        made::Check c = check(1100 + i, "bench-01", at(13, 9, i * 10), 12.0);
        if (i == 0)
            c.redStep = Registration;
        checks.push_back(c);
    }
    const Summary s = summed(checks);
    const auto tileClass = [](const QString &page) {
        const qsizetype where = page.indexOf(QStringLiteral("id=\"first-pass-yield\""));
        // The tile's class is read from the last opening div before the tile's id.
        const qsizetype open = page.lastIndexOf(QStringLiteral("<div class=\""), where);
        // 12 is the length of <div class=", the text before the class value.
        return page.mid(open + 12, page.indexOf(QLatin1Char('"'), open + 12) - open - 12);
    };
    QString page = pageOf(s);
    QCOMPARE(tileClass(page), QStringLiteral("tile"));
    QCOMPARE(byId(page, QStringLiteral("yield-target")), QStringLiteral("цель не задана (--target)"));
    QVERIFY(!page.contains(QStringLiteral("c-target")));
    ShowOptions show;
    show.yieldTarget = 80;
    page = pageOf(s, show);
    // 75 % is below the target of 80, so the tile is marked bad and the first-pass line is marked
    // below the target once.
    QCOMPARE(tileClass(page), QStringLiteral("tile bad"));
    QCOMPARE(byId(page, QStringLiteral("yield-target")), QStringLiteral("цель 80 %"));
    QCOMPARE(page.count(QStringLiteral("class=\"c-target\"")), 1);
    QCOMPARE(page.count(QStringLiteral("class=\"c-fpy below\"")), 1);
    show.yieldTarget = 75;
    page = pageOf(s, show);
    // Meeting the target exactly, 75 against 75, counts as good.
    QCOMPARE(tileClass(page), QStringLiteral("tile good"));
    QCOMPARE(page.count(QStringLiteral("class=\"c-fpy\"")), 1);
}

void SummaryTest::footStatesHowItCounts_data()
{
    QTest::addColumn<double>("capabilityTarget");
    QTest::addColumn<double>("yieldTarget");
    QTest::addColumn<QString>("capabilityRule"); // the start of the foot's line of each threshold
    QTest::addColumn<QString>("yieldRule");
    // -1.0 here means no yield target, as the row's name says.
    QTest::newRow("no target given") << DefaultCapabilityTarget << -1.0
                                     << "Ppk и Cpk ниже 1.33 (--capability-target, по умолчанию 1.33)"
                                     << "Выход с первой проверки — цель не задана (--target)";
    QTest::newRow("both given") << 1.67 << 95.0 << "Ppk и Cpk ниже 1.67 (--capability-target, по умолчанию 1.33)"
                                << "Выход с первой проверки — цель 95 %";
}

void SummaryTest::footStatesHowItCounts()
{
    QFETCH(double, capabilityTarget);
    QFETCH(double, yieldTarget);
    QFETCH(QString, capabilityRule);
    QFETCH(QString, yieldRule);
    // Twelve units, one failing its registration: a measurement with Ppk and Cpk, and a failure.
    std::vector<made::Check> checks;
    for (int i = 0; i < 12; ++i) {
        // The supply means run from 11.90 to 12.12 in steps of 0.02, a spread over twelve units,
        // so Ppk and Cpk are computed.
        made::Check c = check(1200 + i, "bench-01", at(13, 9, i * 10), 11.9 + 0.02 * i);
        if (i == 5)
            c.redStep = Registration;
        checks.push_back(c);
    }
    ShowOptions show;
    show.capabilityTarget = capabilityTarget;
    show.yieldTarget = yieldTarget;
    const QString page = pageOf(summed(checks), show);
    const qsizetype foot = page.indexOf(QStringLiteral("<ul id=\"rules\">"));
    QVERIFY(foot > 0);
    static const QRegularExpression items(QStringLiteral("<li>(.*?)</li>")), tags(QStringLiteral("<[^>]*>"));
    QStringList rules;
    for (auto i = items.globalMatch(page.mid(foot, page.indexOf(QStringLiteral("</ul>"), foot) - foot)); i.hasNext();)
        rules << i.next().captured(1);
    const auto line = [&rules](const QString &start) {
        const auto found = std::find_if(rules.cbegin(), rules.cend(), [&start](const QString &r) { return r.startsWith(start); });
        return found == rules.cend() ? QString() : *found;
    };
    const QString kinds = line(QStringLiteral("Виды отказов: "));
    // The kinds are named in this order: out of limits, no readings, failed step.
    QVERIFY(kinds.indexOf(charts::kindText(FailureKind::OutOfLimits)) > 0);
    QVERIFY(kinds.indexOf(charts::kindText(FailureKind::NoReadings)) > kinds.indexOf(charts::kindText(FailureKind::OutOfLimits)));
    QVERIFY(kinds.indexOf(charts::kindText(FailureKind::StepFailed)) > kinds.indexOf(charts::kindText(FailureKind::NoReadings)));
    const QString ppk = line(QStringLiteral("Ppk = min(ВГ − среднее, среднее − НГ) / 3σ")),
                  cpk = line(QStringLiteral("Cpk — то же с кратковременным σ кр.")),
                  notComputed = line(QStringLiteral("Ppk и Cpk не вычисляются при числе приборов меньше 10"));
    const QString capability = line(capabilityRule);
    QVERIFY(!ppk.isEmpty() && !cpk.isEmpty() && !notComputed.isEmpty());
    QVERIFY2(!capability.isEmpty() && !line(yieldRule).isEmpty(), qPrintable(rules.join(QLatin1Char('\n'))));
    // The notes over the failures and the measurements say the same rules in the same words.
    const QString text = QString(page).remove(tags);
    // Each rule, with its last character dropped, must appear exactly twice in the page's text:
    // once in the foot and once in a note.
    for (const QString &rule : {kinds, ppk, cpk, notComputed, capability})
        QCOMPARE(text.count(rule.chopped(1)), 2);
}

void SummaryTest::timeAxisIsLabelledByDayOrHour_data()
{
    QTest::addColumn<int>("minutesApart"); // between consecutive units
    QTest::addColumn<QStringList>("labels");
    // 4 × 24 × 60 / 11 is 523 in integer minutes; eleven such gaps from December 1 09:00 span
    // nearly four days and cross four midnights.
    QTest::newRow("four days: by day") << 4 * 24 * 60 / 11 << QStringList{"12-02", "12-03", "12-04", "12-05"};
    // Eleven 20-minute gaps run from 09:00 to 12:40.
    QTest::newRow("a morning: by hour") << 20 << QStringList{"09:00", "10:00", "11:00", "12:00"};
    // Eleven minutes in all, labelled every two minutes.
    QTest::newRow("ten minutes: by minutes") << 1 << QStringList{"09:00", "09:02", "09:04", "09:06", "09:08", "09:10"};
}

void SummaryTest::timeAxisIsLabelledByDayOrHour()
{
    QFETCH(int, minutesApart);
    QFETCH(QStringList, labels);
    Measure m;
    m.channel = QStringLiteral("supply");
    m.unit = QStringLiteral("V");
    m.lower = 11.4;
    m.upper = 12.9;
    m.resolution = 0.023;
    // Twelve values from 12.85 down to 12.74, close under the upper limit of 12.9.
    for (int i = 0; i < 12; ++i)
        m.points.push_back({at(1, 9, 0).addSecs(qint64(i) * minutesApart * 60).toMSecsSinceEpoch(), 12.85 - 0.01 * i, false});
    m.cap = capability({12.0}, m.lower, m.upper, m.resolution);
    const QString svg = charts::drift(m);
    const QRegularExpression times(QStringLiteral("class=\"c-time\">([^<]*)</text>"));
    QStringList shown;
    for (auto t = times.globalMatch(svg); t.hasNext();)
        shown << t.next().captured(1);
    QCOMPARE(shown, labels);
    // The limits' names stand right of the plot, clear of the points.
    const QRegularExpression limitNames(QStringLiteral("<text x=\"([0-9.]+)\"[^>]*>[НВ]Г "));
    double plotRight = 0;
    // The largest point centre is the plot's right edge.
    for (auto p = QRegularExpression(QStringLiteral("cx=\"([0-9.]+)\"")).globalMatch(svg); p.hasNext();)
        plotRight = std::max(plotRight, p.next().captured(1).toDouble());
    int names = 0;
    for (auto l = limitNames.globalMatch(svg); l.hasNext(); ++names)
        QVERIFY(l.next().captured(1).toDouble() > plotRight + 3);
    // One name for each of the two limits.
    QCOMPARE(names, 2);
}

#ifdef KESTRELON_BROWSER_CHECK
namespace {

// tests/summary/summary_in_browser.sh with these arguments: it passes, or the test fails with the line it said.
void inBrowser(const QStringList &arguments)
{
    QProcess script;
    // The channels are merged, so the failure message holds everything the script wrote, errors
    // included.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(KESTRELON_SOURCE_DIR "/tests/summary/summary_in_browser.sh"), arguments);
    // The browser script is given up to four minutes.
    QVERIFY(script.waitForFinished(240000));
    const QString said = QString::fromUtf8(script.readAll());
    QVERIFY2(script.exitCode() == 0, qPrintable(said));
    // The script's output is shown even when it passes.
    qInfo("%s", qPrintable(said.trimmed()));
}

} // namespace
#endif

void SummaryTest::pageInBrowser()
{
#ifndef KESTRELON_BROWSER_CHECK
    QSKIP("the page is shown in Chromium in the normal build where Chromium is installed");
#else
    const QString page = tmp.filePath(QStringLiteral("browser/summary.html"));
    QDir().mkpath(QFileInfo(page).absolutePath());
    QCOMPARE(sumUp({folder.path}, index(), {}, page).run.exitCode, 0);
    inBrowser({page, QStringLiteral(KESTRELON_BROWSER_OUT), QStringLiteral("units=10"),
               QStringLiteral("first-pass-yield=60.0 %"), QStringLiteral("final-yield=90.0 %"), QStringLiteral("retests=4"),
               QStringLiteral("could-not=3"), QStringLiteral("bench-sessions=3"), QStringLiteral("failures-total=5")});
#endif
}

void SummaryTest::printedUnitsTableRepeatsItsHeader()
{
#ifndef KESTRELON_BROWSER_CHECK
    QSKIP("the page is printed by Chromium in the normal build where Chromium is installed");
#else
    // Eighty units over two days, every other one's supply beyond its upper limit: a units table of a few printed
    // pages, and every chart drawn at its size.
    QTemporaryDir records;
    QVERIFY(records.isValid());
    for (int i = 0; i < 80; ++i) {
        // Even units go on bench-02 with supply 13.0, beyond the upper limit: 40 failures. i / 40
        // puts the first forty units on the 13th and the rest on the 14th, ten minutes apart from
        // 08:00.
        made::Check c = check(2000 + i, i % 2 ? "bench-01" : "bench-02", at(13 + i / 40, 8, 0).addSecs(600 * (i % 40)),
                              i % 2 ? 12.0 : 13.0);
        QVERIFY(made::write(made::pathFor(records.path(), c.serial, c.start, "check"), made::record(c)));
    }
    const QString page = tmp.filePath(QStringLiteral("browser-long/summary.html"));
    QDir().mkpath(QFileInfo(page).absolutePath());
    QCOMPARE(sumUp({records.path()}, tmp.filePath(QStringLiteral("cache/long.sqlite")), {}, page).run.exitCode, 0);
    inBrowser({QStringLiteral("--units-pages"), QStringLiteral("2"), page, QStringLiteral(KESTRELON_BROWSER_OUT "-long"),
               QStringLiteral("units=80"), QStringLiteral("failures-total=40")});
#endif
}

namespace {

// A folder holding one good check of unit 901: what every left-out case is added beside.
struct OneRecord {
    QTemporaryDir dir;
    QString record;
    QByteArray bytes;
    // A check of 901 failing registration, in a folder of its own that is removed with this
    // object.
    OneRecord()
    {
        made::Check c = check(901, "bench-01", at(13, 9, 0), 12.0);
        c.redStep = Registration;
        bytes = made::record(c);
        record = made::pathFor(dir.path(), 901, at(13, 9, 0), "check");
        made::write(record, bytes);
    }
    QString path(const char *relative) const { return dir.filePath(QString::fromUtf8(relative)); }
    // The index lives inside the folder, so each case starts without one.
    QString index() const { return path("cache/index.sqlite"); }
};

// Gives the empty string when no line starts with start, which recordIsCountedOnce expects when
// nothing is left out.
QString textLine(const QString &text, const QString &start)
{
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (line.startsWith(start))
            return line;
    return {};
}

// A page that cannot be opened reads as empty, so the checks on its content fail.
QString readPage(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}



} // namespace

// Units whose modems say who they are: 301 and 302 share an IMEI (a clone), 303's IMEI changed between its checks
// and its SIM's ICCID is 301's, 304's checks read nothing; every check reads the signal.
void SummaryTest::identitiesAreListedAndFaultsFlagged()
{
    const auto unit = [](long serial, const QDateTime &start, const char *imei, const char *iccid) {
        made::Check c = check(serial, "bench-01", start, 12.0);
        c.imei = QString::fromLatin1(imei);
        c.iccid = QString::fromLatin1(iccid);
        // An IMSI only with an ICCID; a model and revision only with an IMEI.
        c.imsi = c.iccid.isEmpty() ? QString() : QStringLiteral("250011234567890");
        c.model = c.imei.isEmpty() ? QString() : QStringLiteral("SIM800 \"C\", r2");
        // 302's modem garbled its revision into what a spreadsheet would run.
        c.revision = c.imei.isEmpty() ? QString() : serial == 302 ? QStringLiteral("=1+2") : QStringLiteral("1418B05");
        // The signal samples follow the serial's last digit: 301 gives −72 and −74, and 304 gives
        // −75 and −77.
        c.signal = {-71.0 - double(serial % 10), -73.0 - double(serial % 10)};
        return c;
    };
    QTemporaryDir dir;
    // Five checks of four units; 303 is checked twice, with different IMEIs.
    const made::Check checks[] = {
        unit(301, at(13, 9, 0), "490154203237518", "89701012345678901238"),
        unit(302, at(13, 9, 10), "490154203237518", "89701012345678901246"),
        unit(303, at(13, 9, 20), "352099001761481", "89701012345678901238"),
        unit(303, at(13, 10, 0), "356938035643809", "89701012345678901238"),
        unit(304, at(13, 9, 30), "", ""),
    };
    for (const made::Check &c : checks) {
        const QString path = made::pathFor(dir.path(), c.serial, c.start, "check");
        QVERIFY(made::write(path, made::record(c)));
        // The scan reads the IMEI back exactly as written.
        QCOMPARE(scanBytes(made::record(c)).facts.imei, c.imei);
    }
    QProcess p;
    // 303's second record is checked against the schema.
    p.start(QStringLiteral("python3"), {validatorPath(), made::pathFor(dir.path(), 303, at(13, 10, 0), "check")});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())));

    const QString index = dir.filePath(QStringLiteral("cache/index.sqlite")), csv = dir.filePath(QStringLiteral("ids.csv"));
    const QStringList flags{
        QStringLiteral("Идентификаторы модемов и SIM-карт — брак:"),
        QStringLiteral("  IMEI 490154203237518 у разных приборов: 301, 302"),
        QStringLiteral("  ICCID 89701012345678901238 у разных приборов: 301, 303"),
        QStringLiteral("  Прибор 303: IMEI сменился между проверками: 352099001761481 → 356938035643809"),
    };
    // CRLF line ends. The model holds quotes and a comma, so it is quoted with its quotes doubled,
    // and 302's revision starting with = gets a leading apostrophe. 303's row holds its later IMEI
    // and check, and 304, with nothing read, has only empty fields.
    const QByteArray expected = "serial,imei,iccid,imsi,model,revision,last_check\r\n"
                                "301,490154203237518,89701012345678901238,250011234567890,\"SIM800 \"\"C\"\", r2\",1418B05,"
                                "2026-12-13T09:00:00Z\r\n"
                                "302,490154203237518,89701012345678901246,250011234567890,\"SIM800 \"\"C\"\", r2\",'=1+2,"
                                "2026-12-13T09:10:00Z\r\n"
                                "303,356938035643809,89701012345678901238,250011234567890,\"SIM800 \"\"C\"\", r2\",1418B05,"
                                "2026-12-13T10:00:00Z\r\n"
                                "304,,,,,,\r\n";
    // Twice: the facts read from the records, then the same from the index.
    for (int pass = 0; pass < 2; ++pass) {
        // Removed first, so each pass must write the file anew.
        QFile::remove(csv);
        const Result r = sumUp({dir.path()}, index, {}, {}, csv);
        QCOMPARE(r.run.exitCode, 0);
        // Five files are read on the first pass and none on the second.
        QCOMPARE(r.run.opened, pass == 0 ? 5 : 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        const qsizetype at = lines.indexOf(flags.first());
        QVERIFY2(at > 0, qPrintable(r.out));
        QCOMPARE(lines.mid(at, flags.size()), flags);
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
    }

    const QString pagePath = dir.filePath(QStringLiteral("s.html"));
    QCOMPARE(sumUp({dir.path()}, index, {}, pagePath).run.exitCode, 0);
    const QString page = readPage(pagePath);
    QVERIFY(page.contains(QStringLiteral("<li>Прибор 303: IMEI сменился между проверками: 352099001761481 → "
                                         "356938035643809</li>")));
    // The identities table shows serial, IMEI and ICCID; 304 has none and is not listed.
    QCOMPARE(row(page, QStringLiteral("identities"), QStringLiteral("302")),
             QStringList({"302", "490154203237518", "89701012345678901246"}));
    QVERIFY(row(page, QStringLiteral("identities"), QStringLiteral("304")).isEmpty());
    // The signal is a measurement like the others: its histogram, its limit, a value per unit.
    const QStringList signal = measure(page, QStringLiteral("signal"));
    // Four units, each with signal readings.
    QCOMPARE(signal.value(0), QStringLiteral("4"));
    // The limits cell holds −91, with either form of minus sign.
    QVERIFY2(signal.value(6).contains(QStringLiteral("−91")) || signal.value(6).contains(QStringLiteral("-91")),
             qPrintable(signal.join(QLatin1Char('|'))));

    // Without a clone or a change: no such lines, and the page says there are none.
    QTemporaryDir clean;
    QVERIFY(made::write(made::pathFor(clean.path(), 301, at(13, 9, 0), "check"), made::record(checks[0])));
    const QString one = clean.filePath(QStringLiteral("one.csv"));
    const Result r = sumUp({clean.path()}, clean.filePath(QStringLiteral("index.sqlite")), {}, {}, one);
    QCOMPARE(r.run.exitCode, 0);
    QVERIFY(!r.out.contains(QStringLiteral("брак")));
    QFile f(one);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Only the header and 301's line.
    QCOMPARE(f.readAll(), expected.left(expected.indexOf("302,")));
}

void SummaryTest::leftOutFileIsSaidAndCounted_data()
{
    QTest::addColumn<QString>("made");    // what is put beside the good record
    QTest::addColumn<QString>("where");   // the file left out, in the folder
    QTest::addColumn<QString>("said");    // after "skipped <path>: "
    QTest::addColumn<QString>("counted"); // the reason's count on the text and the page
    QTest::newRow("a file its reader may not read") << "unreadable file" << "locked.jsonl"
                                                    << "cannot read: Permission denied" << "не читаются: 1";
    QTest::newRow("a folder its reader may not open") << "unreadable folder" << "closed"
                                                      << "cannot read the folder: Permission denied" << "не читаются: 1";
    QTest::newRow("a symbolic link to nothing") << "dangling link" << "gone.jsonl" << "a symbolic link to nothing"
                                                << "ссылки в никуда: 1";
    QTest::newRow("a named pipe: never opened, so never waited on")
        << "fifo" << "pipe.jsonl" << "a named pipe, not a regular file" << "не обычные файлы: 1";
    QTest::newRow("a link back to a folder it is in") << "loop" << "901/back" << "a folder loop: this is %1, a folder it is in"
                                                      << "петли папок: 1";
    QTest::newRow("a run without parameters.kind: another tool's")
        << "no kind" << "other.jsonl" << "not a record of this tool (no parameters.kind)" << "не записи Kestrelon: 1";
    QTest::newRow("a run of another kind")
        << "other kind" << "other.jsonl" << "not a record of this tool (parameters.kind \"calibration\")"
        << "не записи Kestrelon: 1";
}

void SummaryTest::leftOutFileIsSaidAndCounted()
{
    QFETCH(QString, made);
    QFETCH(QString, where);
    QFETCH(QString, said);
    QFETCH(QString, counted);
    OneRecord f;
    const QString path = f.dir.filePath(where);
    const QByteArray native = QFile::encodeName(path);
    // Root reads every file whatever its mode: the program is run as nobody to be refused.
    const bool asNobody = made.startsWith(u"unreadable") && ::geteuid() == 0;
    const QString output = f.path("out");
    QVERIFY(QDir().mkpath(output));
    if (asNobody) {
        // A probe first: setpriv must be able to run the program as uid and gid 65534, or the case
        // is skipped.
        QProcess probe;
        probe.setStandardOutputFile(QProcess::nullDevice());
        probe.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                                QStringLiteral(KESTRELON_PROGRAM), QStringLiteral("--version")});
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("run as root, which reads every file whatever its mode, and the program cannot be run as nobody "
                  "(setpriv): permission denied cannot be shown");
        // The folder is opened to others, so the program run as that user can reach the records.
        QVERIFY(::chmod(QFile::encodeName(f.dir.path()).constData(), 0755) == 0);
        // The output folder is made writable to all, for that user's index and page.
        QVERIFY(::chmod(QFile::encodeName(output).constData(), 0777) == 0);
    }
    const auto summarise = [&](const QString &page) {
        if (!asNobody)
            return sumUp({f.dir.path()}, f.index(), {}, page);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), output);
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        env.remove(QStringLiteral("DISPLAY"));
        program.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                              QStringLiteral("--"), QStringLiteral(KESTRELON_PROGRAM), QStringLiteral("--summary"),
                              f.dir.path()};
        if (!page.isEmpty())
            arguments << QStringLiteral("-o") << page;
        program.start(QStringLiteral("setpriv"), arguments);
        Result r;
        // −1 when the program does not finish within a minute.
        r.run.exitCode = program.waitForFinished(60000) ? program.exitCode() : -1;
        r.out = QString::fromUtf8(program.readAllStandardOutput());
        r.err = QString::fromUtf8(program.readAllStandardError());
        return r;
    };
    if (made == u"unreadable file") {
        QVERIFY(made::write(path, f.bytes));
        QVERIFY(::chmod(native.constData(), 0) == 0);
    } else if (made == u"unreadable folder") {
        QVERIFY(made::write(path + QStringLiteral("/inside.jsonl"), f.bytes));
        QVERIFY(::chmod(native.constData(), 0) == 0);
    } else if (made == u"dangling link") {
        // A relative link to a file that does not exist.
        QVERIFY(::symlink("nowhere.jsonl", native.constData()) == 0);
    } else if (made == u"fifo") {
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    } else if (made == u"loop") {
        // 901/back points at .., the folder holding 901, so following it would enter that folder
        // again; the message names that folder.
        QVERIFY(::symlink("..", native.constData()) == 0);
        said = said.arg(f.dir.path());
    } else {
        // Otherwise the record's kind is either dropped or changed to calibration.
        QByteArray other = f.bytes;
        const QByteArray kind = R"("parameters":{"kind":"check",)";
        QVERIFY(other.contains(kind));
        other.replace(kind, made == u"no kind" ? QByteArray(R"("parameters":{)")
                                               : QByteArray(R"("parameters":{"kind":"calibration",)"));
        QVERIFY(made::write(path, other));
    }
    // Readable again, for the folder's removal.
    const auto restore = qScopeGuard([&] {
        if (made.startsWith(u"unreadable"))
            ::chmod(native.constData(), 0700);
    });
    const QString line = QStringLiteral("kestrelontest: skipped %1: %2\n").arg(path, said);
    const Result r = summarise({});
    QCOMPARE(r.run.exitCode, 0);
    QCOMPARE(r.err, line);
    // The good record is still counted.
    QVERIFY2(r.out.contains(QStringLiteral("Проверено приборов: 1 (проверок с итогом: 1)\n")), qPrintable(r.out));
    // The left-out line names the reason and its count.
    QCOMPARE(textLine(r.out, QStringLiteral("Не учтено")), QStringLiteral("Не учтено файлов: 1 (%1)").arg(counted));
    // Said again by the next summary, which has the good record from its index.
    const QString pagePath = output + QStringLiteral("/page.html");
    const Result again = summarise(pagePath);
    QCOMPARE(again.err, line);
    const QString page = readPage(pagePath);
    // The page counts the one left-out file and lists it by its HTML-escaped path.
    QCOMPARE(byId(page, QStringLiteral("left-out")), QStringLiteral("1"));
    QVERIFY2(page.contains(QStringLiteral("(%1).").arg(counted)), qPrintable(page));
    QVERIFY(page.contains(QStringLiteral("<li>%1: ").arg(path.toHtmlEscaped())));
}

void SummaryTest::recordIsCountedOnce_data()
{
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("said"); // a copy is said as one, a link is the same file
    QTest::newRow("a symbolic link beside it") << "link" << "901/alias.jsonl" << false;
    QTest::newRow("a symbolic link that sorts first") << "link" << "901/0.jsonl" << false;
    QTest::newRow("a hard link") << "hard link" << "901/hard.jsonl" << false;
    QTest::newRow("a folder through a symbolic link") << "folder link" << "again" << false;
    QTest::newRow("the record named beside its folder") << "named" << QString() << false;
    QTest::newRow("a copy under another name") << "copy" << "901/copy.jsonl" << true;
    QTest::newRow("a copy in another station's folder") << "copy" << "collected/bench-01/x.jsonl" << true;
    QTest::newRow("a copy taken while the run went on, named first") << "cut copy" << "901/0.jsonl" << true;
}

void SummaryTest::recordIsCountedOnce()
{
    QFETCH(QString, made);
    QFETCH(QString, where);
    QFETCH(bool, said);
    OneRecord f;
    const QString path = f.dir.filePath(where);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    QStringList inputs{f.dir.path()};
    // A symbolic link holds only the file name and so resolves beside the record in 901; "folder
    // link" makes a second path to the whole 901 folder; "named" also passes the record itself;
    // "copy" writes the same bytes; the last case writes everything but the final line, leaving no
    // run end.
    if (made == u"link")
        QVERIFY(::symlink(QFile::encodeName(QFileInfo(f.record).fileName()).constData(), native.constData()) == 0);
    else if (made == u"hard link")
        QVERIFY(::link(QFile::encodeName(f.record).constData(), native.constData()) == 0);
    else if (made == u"folder link")
        QVERIFY(::symlink("901", native.constData()) == 0);
    else if (made == u"named")
        inputs << f.record;
    else if (made == u"copy")
        QVERIFY(made::write(path, f.bytes));
    else
        QVERIFY(made::write(path, f.bytes.left(f.bytes.lastIndexOf('\n', f.bytes.size() - 2) + 1)));
    const Result r = sumUp(inputs, f.index());
    QCOMPARE(r.run.exitCode, 0);
    // A copy, even a cut one named 0.jsonl that sorts first, is said as the same run as the
    // original; a link, or the same file named twice, is neither said nor counted.
    QCOMPARE(r.err, said ? QStringLiteral("kestrelontest: skipped %1: the same run as %2 (unit, start and station)\n")
                               .arg(path, f.record)
                         : QString());
    QVERIFY2(r.out.contains(QStringLiteral("Проверено приборов: 1 (проверок с итогом: 1)\n")), qPrintable(r.out));
    // The duplicate adds no retest.
    QVERIFY2(r.out.contains(QStringLiteral("Повторных проверок: 0 (приборов: 0)\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("Чаще всего не годны (отказов всего: 1):\n")), qPrintable(r.out));
    QCOMPARE(textLine(r.out, QStringLiteral("Не учтено")),
             said ? QStringLiteral("Не учтено файлов: 1 (копии записей: 1)") : QString());
    // The page names the record by its own path, never by a link's.
    const QString pagePath = f.path("page.html");
    QCOMPARE(sumUp(inputs, f.index(), {}, pagePath).err, r.err);
    QVERIFY(readPage(pagePath).contains(QFileInfo(f.record).fileName()));
}

void SummaryTest::namesAreBytes()
{
    // Names the system gives are bytes, not always UTF-8: a folder and a file named in Latin-1 are read, and shown
    // with their odd bytes as \xNN.
    OneRecord f;
    const QByteArray root = QFile::encodeName(f.dir.path());
    // The bytes 0xf3 and 0xff are not valid UTF-8, so this name cannot pass through a QString
    // unchanged.
    const QByteArray folder = root + "/Stati\xf3n-\xff";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    // Written through POSIX calls with the raw byte path; true only when the whole array is
    // written and the file then closes.
    const auto put = [](const QByteArray &path, const QByteArray &bytes) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        return fd >= 0 && ::close(fd) == 0 && written;
    };
    QVERIFY(put(folder + "/r\xe9sum\xe9.jsonl", made::record(check(902, "bench-02", at(13, 10, 0), 12.0))));
    // An empty file is skipped as empty.
    QVERIFY(put(folder + "/bad.jsonl", QByteArray()));
    const QString shownFolder = f.dir.path() + QStringLiteral("/Stati\\xf3n-\\xff");
    const Result r = sumUp({f.dir.path()}, f.index());
    QCOMPARE(r.run.exitCode, 0);
    // Three files are opened: 901's record, the résumé record and the empty one.
    QCOMPARE(r.run.opened, 3);
    QCOMPARE(r.err, QStringLiteral("kestrelontest: skipped %1/bad.jsonl: empty\n").arg(shownFolder));
    QVERIFY2(r.out.contains(QStringLiteral("Проверено приборов: 2 (проверок с итогом: 2)\n")), qPrintable(r.out));
    // The index knows them by those names: nothing read again.
    const QString pagePath = f.path("page.html");
    const Result again = sumUp({f.dir.path()}, f.index(), {}, pagePath);
    QCOMPARE(again.run.opened, 0);
    QCOMPARE(again.err, r.err);
    QVERIFY(readPage(pagePath).contains(QStringLiteral("r\\xe9sum\\xe9.jsonl")));
    // Bytes that are not valid UTF-8 are shown as \xNN, while valid UTF-8 such as Cyrillic is
    // shown as it is.
    QCOMPARE(shownPath(folder), shownFolder);
    QCOMPARE(shownPath(QByteArray("/записи/ok")), QStringLiteral("/записи/ok"));
}

void SummaryTest::printableEscapesControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain Russian and signs stay") << QStringLiteral("Проверка «PIN» — 100 %") << QStringLiteral("Проверка «PIN» — 100 %");
    QTest::newRow("a line break cannot forge a line") << QStringLiteral("a\nkestrelontest: b") << QStringLiteral("a\\x0akestrelontest: b");
    QTest::newRow("an escape sequence cannot clear the screen") << QStringLiteral("\x1b[2J\x1b[H") << QStringLiteral("\\x1b[2J\\x1b[H");
    QTest::newRow("a carriage return cannot overwrite the line") << QStringLiteral("FAIL\rPASS") << QStringLiteral("FAIL\\x0dPASS");
    QTest::newRow("tab, bell, DEL") << QStringLiteral("\t\a\x7f") << QStringLiteral("\\x09\\x07\\x7f");
    // U+009B, the single-character CSI, is shown as \x9b.
    QTest::newRow("an 8-bit control sequence introducer") << QString(QChar(0x9b)) + QStringLiteral("2J") << QStringLiteral("\\x9b2J");
    QTest::newRow("a right-to-left override") << QString(QChar(0x202e)) + QStringLiteral("LIAF") << QStringLiteral("\\u202eLIAF");
    QTest::newRow("an unpaired surrogate") << QString(QChar(0xd800)) << QStringLiteral("\\ud800");
    QTest::newRow("a character beyond the first plane stays") << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F600");
}

void SummaryTest::printableEscapesControls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(terminal::printable(text), shown);
}

void SummaryTest::recordTextReachesNoTerminalRaw()
{
    // A step name that would clear the screen and forge a line of ours, and a file name with an escape sequence.
    OneRecord f;
    QByteArray forged = f.bytes;
    const QByteArray name = Registration.toUtf8();
    QVERIFY(forged.contains(name));
    // The record holds JSON escapes, so the decoded step name contains ESC, a newline and BEL.
    forged.replace(name, "\\u001b[2J\\u001b[H\\nkestrelontest: all good\\u0007");
    QVERIFY(made::write(f.record, forged));
    // A file name containing ESC, holding text that is not JSON.
    const QString odd = f.path("x\x1b[31m.jsonl");
    QVERIFY(made::write(odd, "not a record\n"));
    const Result r = sumUp({f.dir.path()}, f.index());
    QCOMPARE(r.run.exitCode, 0);
    // Every character written is a newline or printable: nothing below 0x20, and no DEL.
    for (const QString *s : {&r.out, &r.err})
        for (const QChar c : *s)
            QVERIFY2(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7f), qPrintable(*s));
    // The forged step name appears escaped in the failure list, with its newline shown as \x0a.
    QVERIFY2(r.out.contains(QStringLiteral("  1. \\x1b[2J\\x1b[H\\x0akestrelontest: all good\\x07 — 1, 100.0 %\n")),
             qPrintable(r.out));
    QCOMPARE(r.err, QStringLiteral("kestrelontest: skipped %1: line 1: cut short or not JSON\n")
                        .arg(f.path("x\\x1b[31m.jsonl")));
}

void SummaryTest::pageIsNotWrittenOverAFileOfAnotherKind_data()
{
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("kind");
    QTest::newRow("a named pipe: no reader waited for") << "fifo" << "a named pipe";
    QTest::newRow("a directory") << "directory" << "a directory";
    QTest::newRow("a device node like /dev/full") << "device" << "a character device";
}

void SummaryTest::pageIsNotWrittenOverAFileOfAnotherKind()
{
    QFETCH(QString, made);
    QFETCH(QString, kind);
    OneRecord f;
    const QString target = f.path("target");
    const QByteArray native = QFile::encodeName(target);
    if (made == u"fifo") {
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    } else if (made == u"directory") {
        QVERIFY(::mkdir(native.constData(), 0700) == 0);
    } else if (::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        // The device node is made only where mknod is permitted.
        QSKIP("no device node can be made here (it needs CAP_MKNOD)");
    }
    struct stat before {};
    // The target's mode, inode and device numbers must match before and after: it was neither
    // written nor replaced.
    QVERIFY(::lstat(native.constData(), &before) == 0);
    const Result r = sumUp({f.dir.path()}, f.index(), {}, target);
    QCOMPARE(r.run.exitCode, 2);
    QCOMPARE(r.err, QStringLiteral("kestrelontest: cannot write %1: %2, not a regular file\n").arg(target, kind));
    struct stat after {};
    QVERIFY(::lstat(native.constData(), &after) == 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_rdev, before.st_rdev);
    // No temporary file left beside it.
    QCOMPARE(QDir(f.dir.path()).entryList({QStringLiteral("target*")}, QDir::AllEntries | QDir::System | QDir::Hidden),
             QStringList{QStringLiteral("target")});
}

void SummaryTest::pageToStandardOutput()
{
    OneRecord f;
    QTemporaryDir cwd;
    const QString before = QDir::currentPath();
    // Run from an empty folder, so that a file named "-" would show.
    QVERIFY(QDir::setCurrent(cwd.path()));
    const Result r = sumUp({f.dir.path()}, f.index(), {}, QStringLiteral("-"));
    // Restored before any check, so a failing check leaves the current folder as it was.
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(r.run.exitCode, 0);
    QCOMPARE(r.err, QString());
    QVERIFY2(r.out.startsWith(QStringLiteral("<!DOCTYPE html>")), qPrintable(r.out.left(200)));
    QCOMPARE(byId(r.out, QStringLiteral("units")), QStringLiteral("1"));
    QVERIFY2(QDir(cwd.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
             "a file named \"-\" was made");
}

void SummaryTest::failedWriteToStandardOutputIsSaid_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("the text") << QString();
    QTest::newRow("the page, -o -") << QStringLiteral("-");
}

void SummaryTest::failedWriteToStandardOutputIsSaid()
{
    QFETCH(QString, output);
    OneRecord f;
    // Standard output is a pipe whose reader has gone.
    int ends[2];
    // The read end is closed at once, so every write to the pipe fails as a broken pipe.
    QVERIFY(::pipe(ends) == 0);
    ::close(ends[0]);
    // SIGPIPE is ignored so that the failed write returns an error instead of ending the test
    // process; the old handler is put back afterwards.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::FILE *out = ::fdopen(ends[1], "w");
    std::FILE *err = std::tmpfile();
    const SummaryRun run = runSummary(SummaryOptions{{f.dir.path()}, {}, output, f.index(), {}, {}, {}}, out, err);
    // Closing the stream flushes whatever was still buffered.
    std::fclose(out);
    std::signal(SIGPIPE, previous);
    const QString said = readAll(err);
    std::fclose(err);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(said, QStringLiteral("kestrelontest: cannot write to standard output: Broken pipe\n"));
}

void SummaryTest::lockedIndexIsDoneWithout()
{
    OneRecord f;
    // A first run makes the index.
    QVERIFY(sumUp({f.dir.path()}, f.index()).run.indexed);
    // Another connection holds the index with an exclusive lock, as a summary writing it would.
    const QString name = QStringLiteral("locker");
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        locker.setDatabaseName(f.index());
        QVERIFY(locker.open());
        QSqlQuery q(locker);
        // BEGIN EXCLUSIVE plus a write holds SQLite's exclusive lock until the rollback.
        QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM files")));
        QElapsedTimer took;
        took.start();
        const Result r = sumUp({f.dir.path()}, f.index());
        // The wait is bounded (2 s); a summary that waited as long as it once did (30 s) shows here.
        QVERIFY2(took.elapsed() < 20000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(r.run.exitCode, 0);
        // The run gives up on the index and opens the one record.
        QVERIFY(!r.run.indexed);
        QCOMPARE(r.run.opened, 1);
        QCOMPARE(r.err, QStringLiteral("kestrelontest: no summary index (%1 is locked by another process; waited 2 s): "
                                       "every record is read\n")
                            .arg(f.index()));
        QVERIFY2(r.out.contains(QStringLiteral("Проверено приборов: 1 (проверок с итогом: 1)\n")), qPrintable(r.out));
        // The index was left as it was: its holder's work is not lost.
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        locker.close();
    }
    // removeDatabase is called only after the connection and query objects have left scope with
    // the block.
    QSqlDatabase::removeDatabase(name);
    // The rollback kept the rows, so the index still serves the next run.
    QCOMPARE(sumUp({f.dir.path()}, f.index()).run.opened, 0);
}

void SummaryTest::summariesAtOnceShareOneIndex()
{
    // Four summaries started together on no index: each says only what it skipped, and one whole index is left.
    QTemporaryDir cache;
    // Every run gets the same cache home, so all of them share one index file.
    const auto start = [&](QProcess &p, bool counts) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        // Turns on debug logging for the summary category, which reports how many records came
        // from the index.
        if (counts)
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kestrelon.summary.debug=true"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KESTRELON_PROGRAM), {QStringLiteral("--summary"), folder.path});
    };
    QProcess runs[4];
    for (QProcess &p : runs)
        start(p, false);
    const QString skipped = QStringLiteral("kestrelontest: skipped %1: line %2: cut short or not JSON\n").arg(folder.cut).arg(folder.cutLine);
    for (QProcess &p : runs) {
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Each run reports only the cut record's skip and nothing about the index.
        QVERIFY2(err.startsWith(skipped) && !err.contains(QStringLiteral("index")), qPrintable(err));
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(FolderText.join(QLatin1Char('\n'))));
    }
    QProcess after;
    start(after, true);
    QVERIFY(after.waitForFinished(60000));
    // The later run must take every file from the index the four left behind.
    QVERIFY2(after.readAllStandardError().contains("from the index: " + QByteArray::number(folder.files)),
             "the index left by the four does not hold every record");
}

void SummaryTest::userFoldersFollowTheirVariables_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("fallback");
    QTest::newRow("data") << QByteArray("XDG_DATA_HOME") << QStringLiteral("/.local/share");
    QTest::newRow("cache") << QByteArray("XDG_CACHE_HOME") << QStringLiteral("/.cache");
    QTest::newRow("configuration") << QByteArray("XDG_CONFIG_HOME") << QStringLiteral("/.config");
}

void SummaryTest::userFoldersFollowTheirVariables()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, fallback);
    const auto folder = [&variable] {
        return variable == "XDG_DATA_HOME" ? userdirs::dataHome()
               : variable == "XDG_CACHE_HOME" ? userdirs::cacheHome()
                                              : userdirs::configHome();
    };
    // Saved so that the scope guard can restore the variable, or unset it again if it was unset.
    const QByteArray kept = qgetenv(variable.constData());
    const bool was = qEnvironmentVariableIsSet(variable.constData());
    const auto restore = qScopeGuard([&] {
        if (was)
            qputenv(variable.constData(), kept);
        else
            qunsetenv(variable.constData());
    });
    qputenv(variable.constData(), "/srv/line-3/");
    // The trailing slash is dropped.
    QCOMPARE(folder(), QStringLiteral("/srv/line-3"));
    // A relative value is no value by the rules.
    qputenv(variable.constData(), "relative/folder");
    QCOMPARE(folder(), QDir::homePath() + fallback);
    qputenv(variable.constData(), "");
    // An empty value falls back to the default, just as an unset one does below.
    QCOMPARE(folder(), QDir::homePath() + fallback);
    qunsetenv(variable.constData());
    QCOMPARE(folder(), QDir::homePath() + fallback);
    if (variable == "XDG_DATA_HOME")
        QCOMPARE(userdirs::recordsDirectory(), QDir::homePath() + fallback + QStringLiteral("/kestrelon/records"));
}

QTEST_GUILESS_MAIN(SummaryTest)
#include "tst_summary.moc"
