// The pages cannot drift from the program: the manual page names every
// option --help lists, every link and picture of README.md and docs/ leads to
// a file (and to its heading, for a link with "#"), and every kestrelontest
// command of the pages' ```sh examples runs on the simulated unit and ends
// with the status the pages give it.
//
// An example line's trailing comment may say how it is run:
//   "# needs a real unit"   not run (the simulated unit cannot stand in);
//   "# opens the window"    not run (a window stays until it is closed);
//   "# runs until stopped"  stopped by SIGTERM after its first line, exit 0;
//   "exit status N"         it must end with N (else 0).
// Each example runs in a scratch folder of its own holding what the examples
// name: the files of docs/examples/ at its top (as the pages in docs/ name
// them) and under docs/examples/ (as the README does), a record unit.jsonl, a
// records directory holding two days of a line, and collected/ (the same
// records, a folder for each of its two stations). They all run side by side,
// since a check of the simulated unit takes its real time. A command with
// --store runs against a PostgreSQL server the suite starts, its URL in place
// of the page's (skipped, and said, where no server is installed).
#include "PgServer.h"
#include "summary/MadeRecords.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString Source = QStringLiteral(KESTRELON_SOURCE_DIR);
const QString Program = QStringLiteral(KESTRELON_PROGRAM);

// README.md and every page of docs/.
QStringList pages()
{
    QStringList out{Source + QStringLiteral("/README.md")};
    QDirIterator it(Source + QStringLiteral("/docs"), {QStringLiteral("*.md")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

QString where(const QString &page, int line)
{
    return QStringLiteral("%1:%2").arg(QDir(Source).relativeFilePath(page)).arg(line);
}

// One example line of a ```sh block.
struct Example {
    QString where;   // page:line
    QString command; // as the shell runs it: the program's word "kestrelontest"
    QString comment; // its trailing comment, without "#"
    QString skipped; // why it is not run; empty: it runs
    bool untilStopped = false;
    int status = 0; // the exit status it must end with
};

std::vector<Example> examples()
{
    static const QRegularExpression statusSaid(QStringLiteral("exit status (\\d)"));
    static const QRegularExpression programWord(QStringLiteral("^(build/)?kestrelontest(\\s|$)"));
    std::vector<Example> out;
    for (const QString &page : pages()) {
        const QStringList lines = linesOf(page);
        bool inSh = false;
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = lines[i].trimmed();
            if (line.startsWith(QLatin1String("```"))) {
                inSh = !inSh && line == QLatin1String("```sh");
                continue;
            }
            if (!inSh || !programWord.match(line).hasMatch())
                continue;
            Example e;
            e.where = where(page, i + 1);
            const qsizetype hash = line.indexOf(QLatin1String(" #"));
            e.command = (hash < 0 ? line : line.left(hash)).trimmed();
            e.comment = hash < 0 ? QString() : line.mid(hash + 2).trimmed();
            if (e.command.startsWith(QLatin1String("build/")))
                e.command = e.command.mid(6);
            // A check or a station on the simulated unit where the page means a real one.
            const QStringList words = e.command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if ((words.contains(QLatin1String("--check")) || words.contains(QLatin1String("--station"))) &&
                !e.command.contains(QLatin1String("--simulate")))
                e.command.insert(qsizetype(strlen("kestrelontest")), QLatin1String(" --simulate"));
            if (e.comment.contains(QLatin1String("needs a real unit")))
                e.skipped = QStringLiteral("needs a real unit");
            else if (e.comment.contains(QLatin1String("opens the window")))
                e.skipped = QStringLiteral("opens the window");
            e.untilStopped = e.comment.contains(QLatin1String("runs until stopped"));
            const auto said = statusSaid.match(e.comment);
            e.status = said.hasMatch() ? said.captured(1).toInt() : 0;
            out.push_back(e);
        }
    }
    return out;
}

// What a command did.
struct Outcome {
    bool ended = false;
    QProcess::ExitStatus how = QProcess::NormalExit;
    int status = -1;
    QString out, err;
};

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// Two days of a line at two stations: twelve units, one failing its supply and
// passing its retest, one whose registration fails, one lost mid-check.
std::vector<made::Check> line()
{
    std::vector<made::Check> out;
    for (int i = 0; i < 12; ++i) {
        made::Check c;
        c.serial = 301 + i;
        c.station = i % 2 ? QStringLiteral("bench-02") : QStringLiteral("bench-01");
        c.start = QDateTime(QDate(2026, 12, 13 + i / 6), QTime(9, 0), QTimeZone::utc()).addSecs(600 * i);
        c.supply = {11.9 + 0.02 * i, 12.0 + 0.02 * i, 12.1};
        c.imei = QStringLiteral("49015420323751%1").arg(i);
        c.iccid = QStringLiteral("8970101234567890%1").arg(1000 + i);
        out.push_back(c);
    }
    out[2].supply = {10.9, 11.0, 11.1};
    made::Check retest = out[2];
    retest.start = retest.start.addSecs(300);
    retest.supply = {12.0, 12.0, 12.0};
    out.push_back(retest);
    out[5].redStep = QString::fromUtf8(made::GsmSteps[3]);
    out[7].lost = true;
    return out;
}

// One example in a scratch folder of its own.
class Run : public QObject {
public:
    explicit Run(const Example &e) : e_(e) {}

    bool prepare()
    {
        if (!scratch_.isValid())
            return false;
        const QString records = scratch_.filePath(QStringLiteral("home/.local/share/kestrelon/records"));
        const QString collected = scratch_.filePath(QStringLiteral("collected/"));
        for (const made::Check &c : line())
            if (!made::write(made::pathFor(records, c.serial, c.start, "check"), made::record(c)) ||
                !made::write(made::pathFor(collected + c.station, c.serial, c.start, "check"), made::record(c)))
                return false;
        const QString examples = Source + QStringLiteral("/docs/examples");
        return QFile::copy(Source + QStringLiteral("/tests/records/check-pass.jsonl"),
                           scratch_.filePath(QStringLiteral("unit.jsonl"))) &&
               copyTree(examples, scratch_.path()) &&
               copyTree(examples, scratch_.filePath(QStringLiteral("docs/examples")));
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "KESTRELON_SIM_START"})
            env.remove(QLatin1String(name));
        const QString home = scratch_.filePath(QStringLiteral("home"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KESTRELON_PROGRAM"), Program);
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(scratch_.path());
        if (e_.untilStopped)
            connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
                if (!stopped_ && process_.canReadLine()) {
                    stopped_ = true;
                    process_.terminate();
                }
            });
        connect(&process_, &QProcess::finished, this, [this](int status, QProcess::ExitStatus how) {
            outcome.ended = true;
            outcome.how = how;
            outcome.status = status;
            outcome.out = QString::fromUtf8(process_.readAllStandardOutput());
            outcome.err = QString::fromUtf8(process_.readAllStandardError());
        });
        if (e_.untilStopped) {
            // Started as it is, so that the signal reaches the program itself.
            QStringList words = QProcess::splitCommand(e_.command);
            words.removeFirst();
            process_.start(Program, words);
            return;
        }
        // The program's word is a function, so pipes and "&&" in an example work as written.
        const QString script = QStringLiteral("kestrelontest() { \"$KESTRELON_PROGRAM\" \"$@\"; }\n") + e_.command;
        process_.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    }

    Outcome outcome;

private:
    const Example &e_;
    QTemporaryDir scratch_;
    QProcess process_;
    bool stopped_ = false;
};

// The last line of the output that is a check's verdict line: its first word.
QString verdictWord(const Outcome &o)
{
    static const QRegularExpression verdictLine(QStringLiteral("^(PASS|FAIL|ERROR) [^ ]+( \\([^)]*\\))?: "));
    QString word;
    for (const QString &text : {o.err, o.out})
        for (const QString &line : text.split(QLatin1Char('\n')))
            if (const auto m = verdictLine.match(line); m.hasMatch())
                word = m.captured(1);
    return word;
}

} // namespace

class DocsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void manualNamesEveryOption_data();
    void manualNamesEveryOption();
    void linksLeadToFiles_data();
    void linksLeadToFiles();
    void examplesRun_data();
    void examplesRun();

private:
    std::vector<Example> examples_;
    QHash<QString, Outcome> outcomes_;
    PgServer server_;
};

void DocsTest::initTestCase()
{
    examples_ = examples();
    QVERIFY2(examples_.size() >= 10, "the pages show fewer than ten kestrelontest examples: is the parsing broken?");
    static const QRegularExpression url(QStringLiteral("postgresql://\\S*"));
    QString noServer;
    bool started = false;
    for (Example &e : examples_) {
        if (!e.skipped.isEmpty() || !e.command.contains(QLatin1String("--store")))
            continue;
        if (!started && noServer.isEmpty()) {
            noServer = server_.start();
            started = noServer.isEmpty() && server_.sql(QStringLiteral("CREATE DATABASE docs"));
        }
        if (started)
            // Quoted: the URL of the server's socket holds "&".
            e.command.replace(url, QLatin1Char('"') + server_.url(QStringLiteral("docs")) + QLatin1Char('"'));
        else
            e.skipped = QStringLiteral("needs a PostgreSQL server: ") + noServer;
    }
}

void DocsTest::manualNamesEveryOption_data()
{
    QTest::addColumn<QString>("option");
    QProcess help;
    help.start(Program, {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(30000));
    QCOMPARE(help.exitCode(), 0);
    // "  -o, --output <file>  With --report…": the names before the text.
    // Its text's further lines are indented deeper.
    static const QRegularExpression optionLine(QStringLiteral("^  (-[^ ].*?)(\\s{2,}|$)"));
    static const QRegularExpression name(QStringLiteral("(--?[a-z][a-z-]*)"));
    int count = 0;
    for (const QString &line : QString::fromUtf8(help.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const auto m = optionLine.match(line);
        if (!m.hasMatch())
            continue;
        auto names = name.globalMatch(m.captured(1));
        while (names.hasNext()) {
            const QString option = names.next().captured(1);
            QTest::newRow(qPrintable(option)) << option;
            ++count;
        }
    }
    QVERIFY2(count >= 20, qPrintable(QStringLiteral("--help listed only %1 option names").arg(count)));
}

void DocsTest::manualNamesEveryOption()
{
    QFETCH(QString, option);
    QFile man(Source + QStringLiteral("/packaging/kestrelontest.1"));
    QVERIFY(man.open(QIODevice::ReadOnly));
    // roff writes a hyphen of an option as "\-"; the name must stand whole, not as a part of a longer one.
    const QString roff = QString(option).replace(QLatin1Char('-'), QLatin1String("\\-"));
    const QRegularExpression named(QStringLiteral(R"((?<!-)%1(?![a-z-]|\\-))")
                                       .arg(QRegularExpression::escape(roff)));
    const bool found = named.match(QString::fromUtf8(man.readAll())).hasMatch();
    QVERIFY2(found, qPrintable(QStringLiteral("packaging/kestrelontest.1 does not name %1, which --help lists").arg(option)));
}

void DocsTest::linksLeadToFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("anchor"); // a heading of the page it leads to; empty: none
    // [text](target) and ![alt](target); a web address is no file.
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s]+)\\)"));
    int count = 0;
    for (const QString &page : pages()) {
        const QStringList lines = linesOf(page);
        for (int i = 0; i < lines.size(); ++i) {
            auto it = link.globalMatch(lines[i]);
            while (it.hasNext()) {
                const QString target = it.next().captured(1);
                if (target.contains(QLatin1String("://")) || target.startsWith(QLatin1String("mailto:")))
                    continue;
                const QString file = target.section(QLatin1Char('#'), 0, 0);
                const QString path = file.isEmpty() ? page : QFileInfo(page).dir().filePath(file);
                QTest::newRow(qPrintable(where(page, i + 1) + QLatin1Char(' ') + target))
                    << path << target.section(QLatin1Char('#'), 1);
                ++count;
            }
        }
    }
    QVERIFY2(count >= 20, "the pages have fewer than twenty links and pictures: is the parsing broken?");
}

void DocsTest::linksLeadToFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, anchor);
    QVERIFY2(QFileInfo::exists(path), qPrintable(QDir::cleanPath(path) + QStringLiteral(" is not there")));
    if (anchor.isEmpty())
        return;
    // A heading's anchor as the pages' host makes it: lower case, punctuation dropped, spaces as hyphens.
    QStringList anchors;
    for (const QString &line : linesOf(path))
        if (line.startsWith(QLatin1Char('#'))) {
            QString slug;
            for (const QChar c : line.mid(line.indexOf(QLatin1Char(' ')) + 1).trimmed().toLower())
                if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
                    slug += c;
                else if (c == QLatin1Char(' '))
                    slug += QLatin1Char('-');
            anchors << slug;
        }
    QVERIFY2(anchors.contains(anchor), qPrintable(QStringLiteral("%1 has no heading #%2; it has: %3")
                                                      .arg(QDir::cleanPath(path), anchor, anchors.join(QLatin1String(", ")))));
}

void DocsTest::examplesRun_data()
{
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < examples_.size(); ++i)
        QTest::newRow(qPrintable(examples_[i].where + QLatin1Char(' ') + examples_[i].command)) << int(i);
    std::vector<std::unique_ptr<Run>> runs;
    for (const Example &e : examples_) {
        if (!e.skipped.isEmpty())
            continue;
        runs.push_back(std::make_unique<Run>(e));
        QVERIFY(runs.back()->prepare());
    }
    for (auto &run : runs)
        run->start();
    // A check of the simulated unit takes its real 45 s or so: they run side by side.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(runs.begin(), runs.end(), [](const auto &r) { return r->outcome.ended; }),
                             240000);
    size_t i = 0;
    for (const Example &e : examples_)
        if (e.skipped.isEmpty())
            outcomes_.insert(e.where, runs[i++]->outcome);
}

void DocsTest::examplesRun()
{
    QFETCH(int, index);
    const Example &e = examples_[size_t(index)];
    if (!e.skipped.isEmpty())
        QSKIP(qPrintable(e.skipped));
    const Outcome o = outcomes_.value(e.where);
    const QString said = QStringLiteral("%1\n--- standard output:\n%2\n--- standard error:\n%3")
                             .arg(e.command, o.out.right(2000), o.err.right(2000));
    QVERIFY2(o.ended, qPrintable(said));
    QVERIFY2(o.how == QProcess::NormalExit, qPrintable(said));
    QVERIFY2(o.status == e.status,
             qPrintable(QStringLiteral("exit status %1, the page says %2: %3").arg(o.status).arg(e.status).arg(said)));
    if (e.command.contains(QLatin1String("--check")) && !e.untilStopped) {
        // The verdict line agrees with the exit status, as the table of exit statuses says.
        const QString word = verdictWord(o);
        const QString expected = QStringList{QStringLiteral("PASS"), QStringLiteral("FAIL"), QStringLiteral("ERROR")}
                                     .value(e.status);
        QVERIFY2(word == expected, qPrintable(QStringLiteral("verdict line %1, expected %2: %3")
                                                  .arg(word.isEmpty() ? QStringLiteral("none") : word, expected, said)));
    }
}

QTEST_GUILESS_MAIN(DocsTest)
#include "tst_docs.moc"
