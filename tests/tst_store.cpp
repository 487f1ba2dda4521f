// A factory's records in one database, against a real PostgreSQL server the suite starts: the same records summed
// from their files, from an SQLite store and from PostgreSQL give the same text; an ingest is idempotent, finished
// by running it again after the server went away, and safe beside other writers; a check's record waits in the
// backlog while the store is gone; every refusal is one clear line; a record's text never runs as SQL.
#include "entry/CommandLine.h"
#include "store/Ingest.h"
#include "store/Store.h"
#include "summary/Summary.h"

#include "PgServer.h"
#include "summary/MadeRecords.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

// Builds a UTC instant from a day, hour and minute within one fixed month and year, so record
// times and the summaries made from them do not depend on the machine's time zone.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone::utc());
}

// Fills a check's serial, station and start, and sets its supply values to mean − 0.05, mean +
// 0.05 and mean, in that order; for example, mean 12.0 gives 11.95, 12.05 and 12.0.
made::Check check(long serial, const QString &station, const QDateTime &start, double mean)
{
    made::Check c;
    c.serial = serial;
    c.station = station;
    c.start = start;
    c.supply = {mean - 0.05, mean + 0.05, mean};
    return c;
}

// What one run of the program left behind; status stays −1 when the run timed out or did not exit
// normally, and then out and err are empty.
struct Ran {
    int status = -1;
    QString out, err;
};

} // namespace

// Each test runs the built program as a child process, or calls the store and summary code in this
// process, against one PostgreSQL server started in initTestCase; every file a test makes lives
// under tmp.
class StoreTest : public QObject {
    Q_OBJECT

    PgServer server;
    // Holds the record folders, data and cache homes, the pgpass file and the SQLite stores, and
    // is removed with the test object.
    QTemporaryDir tmp;
    QString records; // a folder of known records, none damaged
    // The number of record files written into `records`, counted by put and by the two direct
    // writes in initTestCase; ingest reports and counts are compared against it.
    int recordCount = 0;
    // Counter behind freshDatabase, so each call gets a new name: t1, t2, and so on.
    int databases = 0;

    // A database of its own for a test.
    QString freshDatabase()
    {
        // The name is built here and never taken from input, which is why it can go into the SQL
        // unquoted; an empty result tells the caller that CREATE DATABASE failed.
        const QString name = QStringLiteral("t%1").arg(++databases);
        if (!server.sql(QStringLiteral("CREATE DATABASE %1").arg(name)))
            return {};
        return name;
    }
    // Runs one query that yields a single value and returns its text trimmed of the trailing
    // newline; by default it counts the rows of runs, and it gives an empty string if the query
    // wrote nothing.
    QString count(const QString &database, const QString &sql = QStringLiteral("SELECT count(*) FROM runs"))
    {
        QString out;
        server.sql(sql, database, &out);
        return out.trimmed();
    }
    // Runs the program under test with an environment this suite controls and waits for it; with
    // no dataHome given, the backlog and other state go under tmp/data.
    Ran program(const QStringList &arguments, const QString &dataHome = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? tmp.filePath(QStringLiteral("data")) : dataHome);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp.filePath(QStringLiteral("cache")));
        // The children format times in UTC, as this process does after initTestCase, so texts made
        // here and by a child can be compared byte for byte.
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        // libpq reads passwords only from this file, which the refusal and role tests write; until
        // then it may not exist.
        env.insert(QStringLiteral("PGPASSFILE"), tmp.filePath(QStringLiteral("pgpass")));
        // Without DISPLAY no child can open a window.
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KESTRELON_PROGRAM), arguments);
        Ran r;
        // Waits up to 240 seconds; on timeout it returns a Ran with status −1, and the QProcess
        // destructor then kills the child.
        if (!p.waitForFinished(240000))
            return r;
        // A crash also counts as −1, so callers checking for 0 or 2 see it as a failure.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // Records made under `folder`: `units` units from `first`, each checked once at its own minute.
    static int makeMany(const QString &folder, long first, int units)
    {
        for (int i = 0; i < units; ++i) {
            const made::Check c = check(first + i, QStringLiteral("line-2"), at(10, 8, 0).addSecs(60 * i), 12.0);
            if (!made::write(made::pathFor(folder, c.serial, c.start, "check"), made::record(c)))
                return -1;
        }
        return units;
    }
    // Writes one check into the folder and counts it in recordCount; a failing QVERIFY here fails
    // the test but returns only from put.
    void put(const QString &folder, const made::Check &c)
    {
        QVERIFY(made::write(made::pathFor(folder, c.serial, c.start, "check"), made::record(c)));
        ++recordCount;
    }

private slots:
    void initTestCase();
    void locationIsReadAndPasswordsRefused_data();
    void locationIsReadAndPasswordsRefused();
    void sameTextFromFilesSqliteAndPostgres_data();
    void sameTextFromFilesSqliteAndPostgres();
    void ingestIsIdempotentAndSaysWhatItLeftOut();
    void ingestCutOffIsFinishedByTheNext();
    void writersAtOnceLoseNothingAndRepeatNothing();
    void storeGoneRecordWaitsInBacklog();
    void refusalIsOneLine_data();
    void refusalIsOneLine();
    void hostileTextIsOnlyData();
    void rolesOfTheDocsSuffice();
    void checkFeedsTheStoreAfterItsVerdict();
};

// Runs once before all tests: it writes the shared record folder and starts the server, and a
// QSKIP here skips every test when the server cannot start.
void StoreTest::initTestCase()
{
    // Sets this process's time zone to UTC, as program() sets it for the children, because the
    // SQLite summary is written in this process and must match the children's text.
    qputenv("TZ", "UTC");
    tzset();
    QVERIFY(tmp.isValid());
    // The records of two days on two stations: passes, a red lamp and its retest, a unit lost, a bench session, the
    // modem's identity, and a copy of a run taken while it went on.
    records = tmp.filePath(QStringLiteral("records"));
    put(records, check(201, QStringLiteral("line-1"), at(1, 9, 0), 11.9));
    // Serial 202 first fails on line-1 at one GSM step, then passes on line-2 the next day, so the
    // summary sees both a red lamp and its retest.
    made::Check c = check(202, QStringLiteral("line-1"), at(1, 9, 10), 12.1);
    c.redStep = QString::fromUtf8(made::GsmSteps[3]);
    put(records, c);
    put(records, check(202, QStringLiteral("line-2"), at(2, 10, 0), 12.2));
    c = check(203, QStringLiteral("line-2"), at(2, 10, 10), 12.0);
    c.lost = true;
    put(records, c);
    c = check(204, QStringLiteral("line-2"), at(2, 10, 20), 12.0);
    c.imei = QStringLiteral("490154203237518");
    c.iccid = QStringLiteral("8970199140000000004");
    c.signal = {-71, -69};
    put(records, c);
    c = check(205, QStringLiteral("line-1"), at(2, 11, 0), 11.8);
    c.incomplete = 2;
    put(records, c);
    // A bench session record, written and counted by hand because put only takes checks.
    const made::Bench b{206, QStringLiteral("line-1"), at(2, 12, 0), 10};
    QVERIFY(made::write(made::pathFor(records, b.serial, b.start, "bench"), made::record(b)));
    ++recordCount;
    // Taken while 201 was checked: the same run, cut at its end, under another name.
    c = check(201, QStringLiteral("line-1"), at(1, 9, 0), 11.9);
    c.ended = false;
    QVERIFY(made::write(records + QStringLiteral("/copies/201-early.jsonl"), made::record(c)));
    ++recordCount;

    // An empty string means the server is up; anything else is the reason it could not start.
    const QString why = server.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
}

// An empty refusal means the command line is accepted, and host, port and database are then what
// parseLocation must give; rows that are refused carry zeros that are never read.
void StoreTest::locationIsReadAndPasswordsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal"); // empty: taken
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    const QString pgpass = QStringLiteral("put it in ~/.pgpass");
    QTest::newRow("host, port, user and database")
        << QStringList{"--summary", "--store", "postgresql://station@db.line:5433/records?sslmode=require"} << QString()
        << "db.line" << 5433 << "records";
    // A bare scheme leaves everything to libpq's PG variables: host and database come back empty
    // and port comes back −1, meaning no port was given.
    QTest::newRow("all from the PG variables") << QStringList{"--ingest", "f", "--store", "postgresql://"} << QString()
                                               << "" << -1 << "";
    // The host comes from a query parameter naming a socket folder, and port=5 is taken as
    // written.
    QTest::newRow("a socket folder") << QStringList{"--summary", "--store", "postgres:///records?host=/run/pg&port=5"}
                                     << QString() << "/run/pg" << 5 << "records";
    QTest::newRow("a password") << QStringList{"--summary", "--store", "postgresql://station:s3cret@db/records"}
                                << pgpass << "" << 0 << "";
    QTest::newRow("an empty password") << QStringList{"--summary", "--store", "postgresql://station:@db/records"}
                                       << pgpass << "" << 0 << "";
    QTest::newRow("a password parameter")
        << QStringList{"--check", "--store", "postgresql://db/records?password=s3cret"} << pgpass << "" << 0 << "";
    QTest::newRow("another scheme") << QStringList{"--summary", "--store", "mysql://db/records"}
                                    << "--store needs a PostgreSQL URL" << "" << 0 << "";
    // %20 decodes to a space, so the sslmode value would carry " host=evil" into the connection
    // settings; the URL is refused.
    QTest::newRow("a parameter that would end another")
        << QStringList{"--summary", "--store", "postgresql://db/records?sslmode=require%20host=evil"}
        << "is not one libpq can take" << "" << 0 << "";
    QTest::newRow("the window takes no store") << QStringList{"--store", "postgresql://db/records"}
                                               << "--store goes with --check, --station, --summary or --ingest" << ""
                                               << 0 << "";
    QTest::newRow("an ingest needs a store") << QStringList{"--ingest", "folder"}
                                             << "--ingest needs --store" << "" << 0 << "";
    QTest::newRow("an ingest needs records") << QStringList{"--ingest", "--store", "postgresql://db/records"}
                                             << "--ingest needs the folders or record files" << "" << 0 << "";
    QTest::newRow("a summary of the store takes no folder")
        << QStringList{"--summary", "folder", "--store", "postgresql://db/records"} << "sums up the store alone" << ""
        << 0 << "";
    QTest::newRow("a check's record on standard output cannot be sent")
        << QStringList{"--check", "--record", "-", "--store", "postgresql://db/records"} << "--record - leaves none"
        << "" << 0 << "";
}

// Parses the whole command line with a program name first; refused rows check the message and that
// the password never shows in it, and accepted rows parse the --store URL again on its own to
// compare its parts.
void StoreTest::locationIsReadAndPasswordsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    const CommandLine line = parseCommandLine(QStringList{QStringLiteral("kestrelontest")} + arguments);
    if (!refusal.isEmpty()) {
        const auto *error = std::get_if<CommandLineError>(&line);
        QVERIFY(error);
        QVERIFY2(error->message.contains(refusal), qPrintable(error->message));
        // The password itself is repeated nowhere.
        QVERIFY(!error->message.contains(QLatin1String("s3cret")));
        return;
    }
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QString why;
    // Every accepted row has a --store followed by its URL, so indexOf + 1 lands on the URL.
    const QString url = arguments.at(arguments.indexOf(QLatin1String("--store")) + 1);
    const auto where = store::parseLocation(url, &why);
    QVERIFY2(where, qPrintable(why));
    QCOMPARE(where->host, host);
    QCOMPARE(where->port, port);
    QCOMPARE(where->database, database);
    QVERIFY(!std::holds_alternative<CommandLineError>(line));
}

void StoreTest::sameTextFromFilesSqliteAndPostgres_data()
{
    QTest::addColumn<QStringList>("period");
    // With no --since or --until every record counts; the second row limits both ends to a single
    // day.
    QTest::newRow("every day") << QStringList{};
    QTest::newRow("the second day") << QStringList{"--since", "2026-12-02", "--until", "2026-12-02"};
}

// One summary from the record files is the reference; the same records ingested into PostgreSQL
// and into an SQLite file must give the same stdout and stderr.
void StoreTest::sameTextFromFilesSqliteAndPostgres()
{
    QFETCH(QStringList, period);
    const Ran files = program(QStringList{"--summary", records} + period);
    QVERIFY2(files.status == 0, qPrintable(files.err));
    QVERIFY2(files.out.contains(QStringLiteral("Проверено приборов")), qPrintable(files.out));

    const QString database = freshDatabase();
    QVERIFY(!database.isEmpty());
    const Ran ingest = program({"--ingest", records, "--store", server.url(database)});
    QVERIFY2(ingest.status == 0, qPrintable(ingest.err));
    // A fresh database takes all recordCount files as new, the unended copy included, and reports
    // that as one exact line.
    QCOMPARE(ingest.out, QStringLiteral("%1 new, 0 already in the store, 0 left out\n").arg(recordCount));
    const Ran postgres = program(QStringList{"--summary", "--store", server.url(database)} + period);
    QVERIFY2(postgres.status == 0, qPrintable(postgres.err));
    QCOMPARE(postgres.out, files.out);
    QCOMPARE(postgres.err, files.err);

    // The same schema in an SQLite file, filled and asked in this process.
    QString error;
    // The SQLite file is named after the database, so each data row gets its own store.
    const auto sqlite = store::Store::openFile(tmp.filePath(QStringLiteral("store-%1.sqlite").arg(database)), &error);
    QVERIFY2(sqlite, qPrintable(error));
    summary::FoundFiles found;
    QVERIFY(summary::findRecords({records}, false, found, &error));
    store::IngestCounts counts;
    QVERIFY2(store::ingestFiles(*sqlite, found.records, counts, nullptr, &error), qPrintable(error));
    QCOMPARE(counts.fresh, qint64(recordCount));
    std::vector<summary::RecordRef> kept;
    QVERIFY2(sqlite->load(kept, &error), qPrintable(error));
    summary::SummaryOptions options;
    // Mirrors the command line's --since/--until of the second row, so all three paths sum the
    // same period.
    if (!period.isEmpty())
        options.period = summary::Period::days(QDate(2026, 12, 2), QDate(2026, 12, 2));
    QFile text(tmp.filePath(QStringLiteral("sqlite-%1.txt").arg(database))), said(tmp.filePath(QStringLiteral("sqlite-%1.err").arg(database)));
    QVERIFY(text.open(QIODevice::ReadWrite) && said.open(QIODevice::ReadWrite));
    // writeSummaryOf writes to FILE streams, so each QFile's descriptor is duplicated; fclose then
    // closes only the duplicate and flushes it before the QFile is read back.
    std::FILE *out = fdopen(dup(text.handle()), "w"), *err = fdopen(dup(said.handle()), "w");
    QCOMPARE(summary::writeSummaryOf(options, std::move(kept), {}, {}, out, err), 0);
    std::fclose(out);
    std::fclose(err);
    // Both files were written through other descriptors, so reading starts again from offset 0.
    QVERIFY(text.seek(0) && said.seek(0));
    const QString fromSqlite = QString::fromUtf8(text.readAll()), saidSqlite = QString::fromUtf8(said.readAll());
    QCOMPARE(fromSqlite, files.out);
    QCOMPARE(saidSqlite, files.err);
}

void StoreTest::ingestIsIdempotentAndSaysWhatItLeftOut()
{
    const QString database = freshDatabase();
    const QString folder = tmp.filePath(QStringLiteral("with-damage"));
    QCOMPARE(makeMany(folder, 300, 5), 5);
    // Only the first 900 characters of a record are written, so the record breaks mid-line and its
    // skip message names a line.
    QVERIFY(made::write(folder + QStringLiteral("/cut.jsonl"), made::record(check(399, "x", at(3, 9, 0), 12)).left(900)));
    // A file holding only a header whose schemaVersion major is 2, which the ingest also skips.
    QVERIFY(made::write(folder + QStringLiteral("/other.jsonl"),
                        R"({"schemaVersion":{"major":2,"minor":0},"sequenceNumber":0,"timestamp":"2026-12-03T09:00:00Z"})"
                        "\n"));
    const QString url = server.url(database);
    const Ran first = program({"--ingest", folder, "--store", url});
    QVERIFY2(first.status == 0, qPrintable(first.err));
    QCOMPARE(first.out, QStringLiteral("5 new, 0 already in the store, 2 left out\n"));
    // Exactly two messages, in file order, each naming the skipped file by its full path.
    const QStringList lines = first.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("kestrelontest: skipped %1/cut.jsonl: line ").arg(folder)), qPrintable(first.err));
    QVERIFY2(lines[1].startsWith(QStringLiteral("kestrelontest: skipped %1/other.jsonl: ").arg(folder)), qPrintable(first.err));
    const Ran again = program({"--ingest", folder, "--store", url});
    QVERIFY2(again.status == 0, qPrintable(again.err));
    // A second run adds nothing and still reports the same two files left out.
    QCOMPARE(again.out, QStringLiteral("0 new, 5 already in the store, 2 left out\n"));
    QCOMPARE(count(database), QStringLiteral("5"));
    // After both runs, run_values and measurements must hold the same number of rows.
    QCOMPARE(count(database, QStringLiteral("SELECT count(*) FROM run_values")),
             count(database, QStringLiteral("SELECT count(*) FROM measurements")));
}

void StoreTest::ingestCutOffIsFinishedByTheNext()
{
    const QString database = freshDatabase();
    const QString folder = tmp.filePath(QStringLiteral("many"));
    // The load is large enough that the server can be stopped while the ingest is still part-way
    // through.
    constexpr int Total = 3000;
    QCOMPARE(makeMany(folder, 10000, Total), Total);
    const QString url = server.url(database);
    QProcess ingest;
    // Started directly rather than through program(), so the test can act while the ingest is
    // still running.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data")));
    ingest.setProcessEnvironment(env);
    ingest.start(QStringLiteral(KESTRELON_PROGRAM), {"--ingest", folder, "--store", url});
    // The server goes away once the first transaction is in.
    QTRY_VERIFY_WITH_TIMEOUT(count(database).toInt() > 0, 120000);
    QVERIFY(server.stop());
    QVERIFY(ingest.waitForFinished(120000));
    const QString err = QString::fromUtf8(ingest.readAllStandardError());
    // Exit code 2 is the code for a store failure, as in refusalIsOneLine.
    QCOMPARE(ingest.exitCode(), 2);
    QVERIFY2(err.contains(QStringLiteral("run the ingest again")), qPrintable(err));
    QVERIFY(server.startServer());
    const int before = count(database).toInt();
    // The cut must fall strictly inside the work: zero rows or all 3000 would mean the
    // interruption missed.
    QVERIFY(before > 0 && before < Total);
    const Ran next = program({"--ingest", folder, "--store", url});
    QVERIFY2(next.status == 0, qPrintable(next.err));
    // For example, with 1200 rows kept before, the next run must print "1800 new, 1200 already in
    // the store, 0 left out".
    QCOMPARE(next.out, QStringLiteral("%1 new, %2 already in the store, 0 left out\n").arg(Total - before).arg(before));
    QCOMPARE(count(database).toInt(), Total);
}

void StoreTest::writersAtOnceLoseNothingAndRepeatNothing()
{
    const QString database = freshDatabase();
    const QString url = server.url(database);
    QStringList parts;
    // Three folders of 300 records each, starting at serials 20000, 21000 and 22000, so no serial
    // is in two folders.
    for (int i = 0; i < 3; ++i) {
        parts << tmp.filePath(QStringLiteral("part-%1").arg(i));
        QCOMPARE(makeMany(parts.last(), 20000 + 1000 * i, 300), 300);
    }
    // Four ingests over overlapping folders, and four checks' records sent at once beside them.
    const QList<QStringList> inputs{{parts[0], parts[1]}, {parts[1], parts[2]}, {parts[2], parts[0]}, parts};
    std::vector<std::unique_ptr<QProcess>> ingests;
    for (const QStringList &in : inputs) {
        ingests.push_back(std::make_unique<QProcess>());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All four ingests share one data home.
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data-writers")));
        ingests.back()->setProcessEnvironment(env);
        ingests.back()->start(QStringLiteral(KESTRELON_PROGRAM), QStringList{"--ingest"} + in + QStringList{"--store", url});
    }
    const QString checks = tmp.filePath(QStringLiteral("checks"));
    // Four more records, serials 30000 to 30003, sent by feedStore from threads of this process
    // while the ingests run.
    QCOMPARE(makeMany(checks, 30000, 4), 4);
    QString error;
    const auto where = store::parseLocation(url, &error);
    QVERIFY(where);
    summary::FoundFiles found;
    QVERIFY(summary::findRecords({checks}, false, found, &error));
    std::vector<std::thread> feeding;
    for (const summary::RecordFile &f : found.records)
        feeding.emplace_back([&where, path = f.path] { store::feedStore(*where, path, stderr); });
    for (std::thread &t : feeding)
        t.join();
    for (const auto &p : ingests) {
        QVERIFY(p->waitForFinished(240000));
        QCOMPARE(p->exitCode(), 0);
        QVERIFY2(p->readAllStandardError().isEmpty(), "an ingest said something went wrong");
    }
    // 904 is 3 × 300 folder records plus the 4 fed ones, each stored once.
    QCOMPARE(count(database), QStringLiteral("904"));
    // No two rows share a serial, start and station, so no run was stored twice.
    QCOMPARE(count(database, QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT serial, started, station FROM runs) r")),
             QStringLiteral("904"));
    // Every record was made alike, so the total number of values must equal 904 times the count of
    // the first run's values.
    QCOMPARE(count(database, QStringLiteral("SELECT count(*) FROM run_values")),
             count(database, QStringLiteral("SELECT 904 * count(*) FROM run_values WHERE run = (SELECT min(id) FROM runs)")));
}

void StoreTest::storeGoneRecordWaitsInBacklog()
{
    const QString database = freshDatabase();
    const QString url = server.url(database);
    const QString data = tmp.filePath(QStringLiteral("data-backlog"));
    // feedStore runs in this process, and its backlog lies under the data home, so the variable is
    // set here for the rest of the test.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString folder = tmp.filePath(QStringLiteral("shift"));
    QCOMPARE(makeMany(folder, 40000, 2), 2);
    summary::FoundFiles found;
    QString error;
    QVERIFY(summary::findRecords({folder}, false, found, &error));
    const auto where = store::parseLocation(url, &error);
    QVERIFY(where);

    // The store is gone before the first record is sent.
    QVERIFY(server.stop());
    char *said = nullptr;
    size_t saidSize = 0;
    // The message is caught in memory; the buffer is complete only after fclose, and it is freed
    // with free.
    std::FILE *err = open_memstream(&said, &saidSize);
    store::feedStore(*where, found.records[0].path, err);
    std::fclose(err);
    const QString line = QString::fromUtf8(said);
    std::free(said);
    // One line that names the URL and says where the record waits.
    QCOMPARE(line.count(QLatin1Char('\n')), 1);
    QVERIFY2(line.startsWith(QStringLiteral("kestrelontest: cannot reach the store ") + url), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("the record waits in ") + store::backlogPath()), qPrintable(line));
    QFile backlog(store::backlogPath());
    QVERIFY(backlog.open(QIODevice::ReadOnly));
    // The backlog lists the waiting record by its path, one path per line.
    QCOMPARE(backlog.readAll(), QFile::encodeName(found.records[0].path) + '\n');
    backlog.close();

    // Back again: the next check's record goes, and the one that waited with it.
    QVERIFY(server.startServer());
    // Once the server is back, sending the second record also sends the one that waited: two rows
    // in the store and an empty backlog file.
    store::feedStore(*where, found.records[1].path, stderr);
    QCOMPARE(count(database), QStringLiteral("2"));
    QVERIFY(backlog.open(QIODevice::ReadOnly));
    QCOMPARE(backlog.size(), 0);
    // Restores this process's environment for the tests that follow.
    qunsetenv("XDG_DATA_HOME");
}

void StoreTest::refusalIsOneLine_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("says");
    // The data function builds its own cases before the rows are made: a database ingested
    // normally and then given a schema version above this program's.
    const QString newer = freshDatabase();
    QVERIFY(program({"--ingest", records, "--store", server.url(newer)}).status == 0);
    QVERIFY(server.sql(QStringLiteral("UPDATE kestrelon_schema SET version = 99"), newer));
    // The role's real password differs from the one pgpass offers, so a TCP login as station fails
    // authentication.
    QVERIFY(server.sql(QStringLiteral("CREATE ROLE station LOGIN PASSWORD 'right'")));
    QFile pgpass(tmp.filePath(QStringLiteral("pgpass")));
    QVERIFY(pgpass.open(QIODevice::WriteOnly));
    pgpass.write("*:*:*:station:wrong\n");
    // Limits the file to its owner, because libpq ignores a password file that group or others can
    // read.
    pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    pgpass.close();
    QTest::newRow("a wrong password") << server.tcpUrl(QStringLiteral("station"))
                                      << "password authentication failed for user \"station\"";
    QTest::newRow("no such database") << server.url(QStringLiteral("nosuch")) << "database \"nosuch\" does not exist";
    // Asks for TLS from a server that has none.
    QTest::newRow("TLS required, and the server has none")
        << server.tcpUrl(QStringLiteral("kestrelon")) + QStringLiteral("?sslmode=require")
                                                           << "server does not support SSL";
    QTest::newRow("a newer schema") << server.url(newer) << "its schema is version 99, newer than this program's 1";
}

// Each URL is tried with both --summary and --ingest; either way it must give exit code 2, nothing
// on stdout and one prefixed stderr line holding the server's reason.
void StoreTest::refusalIsOneLine()
{
    QFETCH(QString, url);
    QFETCH(QString, says);
    for (const QStringList &arguments : {QStringList{"--summary", "--store", url}, QStringList{"--ingest", records, "--store", url}}) {
        const Ran r = program(arguments);
        QVERIFY2(r.status == 2, qPrintable(r.err));
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.count(QLatin1Char('\n')) == 1, qPrintable(arguments.join(u' ') + u'\n' + r.err));
        QVERIFY2(r.err.startsWith(QStringLiteral("kestrelontest: ")) && r.err.contains(says), qPrintable(r.err));
    }
}

void StoreTest::hostileTextIsOnlyData()
{
    const QString database = freshDatabase();
    const QString folder = tmp.filePath(QStringLiteral("hostile"));
    // Text that would end a quoted string and run a statement if it were ever pasted into SQL.
    const QString station = QStringLiteral("x'); DROP TABLE runs; --");
    made::Check c = check(500, station, at(4, 9, 0), 12.0);
    c.firmware = QStringLiteral("'; DELETE FROM runs; SELECT '");
    QVERIFY(made::write(made::pathFor(folder, c.serial, c.start, "check"), made::record(c)));
    const QString url = server.url(database);
    // The ingest succeeds and runs still exists with one row, so neither text ran.
    QCOMPARE(program({"--ingest", folder, "--store", url}).status, 0);
    QCOMPARE(count(database), QStringLiteral("1"));
    // Both fields come back exactly as given, joined here with "|".
    QCOMPARE(count(database, QStringLiteral("SELECT station || '|' || firmware FROM runs")), station + u'|' + c.firmware);
    // The page names the station, as text.
    const Ran summary = program({"--summary", "--store", url, "-o", "-"});
    QVERIFY2(summary.status == 0, qPrintable(summary.err));
    QVERIFY2(summary.out.contains(QStringLiteral("x&#39;); DROP TABLE runs; --")), qPrintable(summary.out));
}

void StoreTest::rolesOfTheDocsSuffice()
{
    // The roles and grants docs/store.md gives: the owner makes the schema, a station only adds, a reader only reads.
    const QString database = freshDatabase();
    // Three login roles, with the database owned by the owner role so that it can make the schema.
    QVERIFY(server.sql(QStringLiteral("CREATE ROLE kestrelon_owner LOGIN PASSWORD 'owner'; "
                                      "CREATE ROLE line_station LOGIN PASSWORD 'station'; "
                                      "CREATE ROLE quality_reader LOGIN PASSWORD 'reader'; "
                                      "ALTER DATABASE %1 OWNER TO kestrelon_owner")
                           .arg(database)));
    QFile pgpass(tmp.filePath(QStringLiteral("pgpass")));
    QVERIFY(pgpass.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncates pgpass and rewrites it with the three roles' passwords, which also drops the wrong
    // station line written by refusalIsOneLine_data.
    pgpass.write("*:*:*:kestrelon_owner:owner\n*:*:*:line_station:station\n*:*:*:quality_reader:reader\n");
    pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    pgpass.close();
    const QString empty = tmp.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    // As the owner, an ingest of an empty folder lays down the schema without adding runs; the
    // grants below need those tables to exist.
    QCOMPARE(program({"--ingest", empty, "--store", server.tcpUrl(QStringLiteral("kestrelon_owner"), database)}).status, 0);
    // The station may add rows and read only run ids, the schema version and the id sequence; the
    // reader may only read.
    QVERIFY(server.sql(QStringLiteral(
                           "GRANT SELECT ON kestrelon_schema TO line_station, quality_reader; "
                           "GRANT INSERT ON runs, run_values, run_failures TO line_station; "
                           "GRANT SELECT (id) ON runs TO line_station; "
                           "GRANT USAGE ON SEQUENCE runs_id_seq TO line_station; "
                           "GRANT SELECT ON runs, run_values, run_failures, checks, units, failures, measurements, "
                           "identities TO quality_reader"),
                       database));
    const Ran station = program({"--ingest", records, "--store", server.tcpUrl(QStringLiteral("line_station"), database)});
    QVERIFY2(station.status == 0, qPrintable(station.err));
    QVERIFY2(station.err.isEmpty(), qPrintable(station.err));
    // A second ingest with only the station's rights still recognises every record as already
    // stored.
    QCOMPARE(program({"--ingest", records, "--store", server.tcpUrl(QStringLiteral("line_station"), database)}).out,
             QStringLiteral("0 new, %1 already in the store, 0 left out\n").arg(recordCount));
    const Ran reader = program({"--summary", "--store", server.tcpUrl(QStringLiteral("quality_reader"), database)});
    QVERIFY2(reader.status == 0, qPrintable(reader.err));
    QVERIFY2(reader.out.contains(QStringLiteral("Проверено приборов")), qPrintable(reader.err));
    const QString folder = tmp.filePath(QStringLiteral("for-reader"));
    QCOMPARE(makeMany(folder, 60000, 1), 1);
    // The reader has no INSERT right, so its ingest fails with exit code 2 and the server's
    // "permission denied".
    const Ran refused = program({"--ingest", folder, "--store", server.tcpUrl(QStringLiteral("quality_reader"), database)});
    QVERIFY2(refused.status == 2, qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("permission denied")), qPrintable(refused.err));
}

void StoreTest::checkFeedsTheStoreAfterItsVerdict()
{
    // Two checks of the simulated unit at once: one feeding a store, one whose store refuses.
    const QString database = freshDatabase();
    const QString fed = tmp.filePath(QStringLiteral("fed.jsonl")), waiting = tmp.filePath(QStringLiteral("waiting.jsonl"));
    // Both checks run at the same time, each with its own record file and store URL.
    QProcess checks[2];
    const QStringList arguments[2] = {
        {"--check", "--simulate", "--record", fed, "--store", server.url(database)},
        {"--check", "--simulate", "--record", waiting, "--store", server.url(QStringLiteral("nosuch"))},
    };
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A data home each: a check sends the backlog it finds, the other's record included.
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data-check-%1").arg(i)));
        checks[i].setProcessEnvironment(env);
        checks[i].start(QStringLiteral(KESTRELON_PROGRAM), arguments[i]);
    }
    for (QProcess &p : checks) {
        QVERIFY(p.waitForFinished(240000));
        // Both checks exit 0, even the one whose store refused, so a store failure does not change
        // a check's exit code.
        QCOMPARE(p.exitCode(), 0);
    }
    // Exactly one row reaches the database: the fed check's kind, PASS verdict and record path;
    // the other check's record never arrives there.
    QCOMPARE(count(database, QStringLiteral("SELECT kind || ' ' || verdict || ' ' || path FROM runs")),
             QStringLiteral("check PASS ") + fed);
    const QString err = QString::fromUtf8(checks[1].readAllStandardError());
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.contains(QStringLiteral("database \"nosuch\" does not exist")) && err.contains(QStringLiteral("waits in")),
             qPrintable(err));
    // The verdict line came first: the store is told after it.
    const QString out = QString::fromUtf8(checks[1].readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("PASS")), qPrintable(out));
    // The refused check's backlog lies under its own data home and holds its record's path.
    QFile backlog(tmp.filePath(QStringLiteral("data-check-1/kestrelon/records/store-backlog")));
    QVERIFY(backlog.open(QIODevice::ReadOnly));
    QCOMPARE(backlog.readAll(), QFile::encodeName(waiting) + '\n');
}

// Runs the tests without a GUI application object; the moc include is needed because the class
// with Q_OBJECT is declared in this file.
QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
