// `kestrelontest --summary` over 10,000 check records, each summary a whole process: the first with the index
// empty (every record read), the second with it warm (only stat), a third after 100 records changed. Wall time and
// peak memory (the child's maximum resident set) of each. Targets: first < 30 s, warm < 2 s.
//
//   bench_summary [RECORDS [FOLDER]]
//   bench_summary --make RECORDS FOLDER    only makes the records (the README's picture of the summary)
//
// The records are made once into FOLDER (default bench-summary/records under the working directory) by the
// project's RecordWriter, as the check writes them with its default limits: a phase of 5 s polled every 200 ms
// (12 channels, 25 ticks), then the GSM walk. They spread over ten days of a line with four stations, from 07:00 (a
// unit every 50 s with 10,000 records); about 9 % of units fail their first check (a GSM lamp that stays red,
// replies short of a number, a backup battery over its limit, a supply dip under its limit) or cannot be checked
// (lost mid-check), and are checked again; the backup battery's volts drift towards their upper limit.
#include "MadeRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Child {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
    QByteArray err;
};

// The program as a user runs it, timed from fork to its exit.
Child runSummary(const QString &folder, const QString &page, const QString &cache)
{
    Child c;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return c;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        setenv("XDG_CACHE_HOME", QFile::encodeName(cache).constData(), 1);
        setenv("QT_LOGGING_RULES", "kestrelon.summary.debug=true", 1);
        const QByteArray program(KESTRELON_PROGRAM), dir = QFile::encodeName(folder), out = QFile::encodeName(page);
        execl(program.constData(), program.constData(), "--summary", dir.constData(), "-o", out.constData(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char chunk[4096];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        c.err.append(chunk, n);
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.peakKb = usage.ru_maxrss;
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

// "records: N, read: M, …" from the summary's debug line.
QByteArray counts(const QByteArray &err)
{
    const qsizetype at = err.indexOf("records: ");
    return at < 0 ? QByteArray("(no count)") : err.mid(at, err.indexOf('\n', at) - at);
}

made::Check draw(std::mt19937 &random, long serial, const QDateTime &start)
{
    std::normal_distribution<double> unitMean(12.0, 0.15), noise(0.0, 0.02);
    static const char *const stations[] = {"bench-01", "bench-02", "bench-03", "bench-04"};
    made::Check c;
    c.serial = serial;
    c.station = QString::fromLatin1(stations[serial % 4]);
    c.start = start;
    c.supplyMin = 9.0;
    c.supplyMax = 16.0;
    const double mean = unitMean(random);
    // The backup battery's charge creeps up over the days, towards its upper limit of 4.5 V.
    const double days = double(start.toMSecsSinceEpoch() - QDateTime(QDate(2026, 12, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch()) / 86400000;
    c.backup = std::round((4.0 + 0.03 * days + noise(random) * 2) * 1000) / 1000;
    c.supply.clear();
    for (int tick = 0; tick < 25; ++tick)
        c.supply.push_back(std::round((mean + noise(random)) * 1000) / 1000);
    return c;
}

// The unit's first check as it went, by a roll of the dice: most pass; true when it did not.
bool spoil(made::Check &c, double roll)
{
    if (roll < 0.05)
        c.redStep = QString::fromUtf8(made::GsmSteps[3]);
    else if (roll < 0.07)
        c.redStep = QString::fromUtf8(made::GsmSteps[5]);
    else if (roll < 0.08)
        c.incomplete = 1;
    else if (roll < 0.085)
        c.lost = true;
    else if (roll < 0.0875)
        c.backup = 4.62;
    else if (roll < 0.09)
        c.supply[12] = 8.6;
    else
        return false;
    return true;
}

// The folder's records, made unless a previous run left them.
bool makeRecords(const QString &folder, int count)
{
    const QString stamp = folder + QStringLiteral("/.made-%1").arg(count);
    if (QFileInfo::exists(stamp))
        return true;
    QDir(folder).removeRecursively();
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const QDateTime first(QDate(2026, 12, 1), QTime(7, 0), QTimeZone::utc());
    // Ten days of checks, each day's over the same 14 hours: a unit every 50 s at a thousand a day.
    const int perDay = std::max(1, (count + 9) / 10);
    const qint64 apart = std::max<qint64>(1, 50000 / perDay);
    long serial = 10000;
    qint64 bytes = 0;
    const auto put = [&](const made::Check &c) {
        const QByteArray record = made::record(c);
        bytes += record.size();
        return made::write(made::pathFor(folder, c.serial, c.start, "check"), record);
    };
    for (int written = 0; written < count;) {
        const QDateTime at = first.addSecs(qint64(written / perDay) * 86400 + qint64(written % perDay) * apart);
        made::Check c = draw(random, ++serial, at);
        made::Check firstCheck = c;
        const bool again = spoil(firstCheck, chance(random));
        if (!put(firstCheck))
            return false;
        ++written;
        // A unit that failed, or could not be checked, is checked again half an hour later, and passes.
        if (again && written < count) {
            c.start = c.start.addSecs(1800);
            if (!put(c))
                return false;
            ++written;
        }
    }
    std::printf("made %d check records, %.0f MB, in %.1f s\n", count, double(bytes) / 1e6,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    QFile done(stamp);
    return done.open(QIODevice::WriteOnly);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrelontest"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    const bool makeOnly = argc > 1 && std::strcmp(argv[1], "--make") == 0;
    if (makeOnly && argc != 4) {
        std::printf("usage: bench_summary --make RECORDS FOLDER\n");
        return 1;
    }
    const int at = makeOnly ? 2 : 1;
    const int count = argc > at ? std::atoi(argv[at]) : 10000;
    const QString folder = QDir(argc > at + 1 ? QString::fromLocal8Bit(argv[at + 1]) : QStringLiteral("bench-summary/records")).absolutePath();
    const QString work = QFileInfo(folder).absolutePath();
    const QString cache = work + QStringLiteral("/cache"), page = work + QStringLiteral("/summary.html");
    if (count <= 0 || !makeRecords(folder, count)) {
        std::printf("cannot make the records in %s\n", qPrintable(folder));
        return 1;
    }
    if (makeOnly)
        return 0;
    QDir(cache).removeRecursively();

    const Child first = runSummary(folder, page, cache);
    const Child warm = runSummary(folder, page, cache);
    // 100 records rewritten as they were: read again for their new time.
    QDirIterator it(folder, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    for (int touched = 0; it.hasNext() && touched < 100; ++touched) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
    const Child changed = runSummary(folder, page, cache);

    bool ok = true;
    const auto show = [&ok](const char *what, const Child &c, double target) {
        const bool met = c.status == 0 && (target <= 0 || c.seconds < target);
        ok = ok && met;
        std::printf("%-32s %7.2f s, peak %6.1f MB; %s%s%s\n", what, c.seconds, double(c.peakKb) / 1024,
                    counts(c.err).constData(), target > 0 ? (met ? "; OK" : "; SLOW") : "",
                    c.status == 0 ? "" : " (the summary failed)");
        if (c.status != 0)
            std::printf("%s\n", c.err.constData());
    };
    std::printf("--summary of %d check records, each run a whole process:\n", count);
    show("first (index empty, target 30 s)", first, 30);
    show("warm (index full, target 2 s)", warm, 2);
    show("100 records changed", changed, 0);
    std::printf("page: %lld bytes\n", static_cast<long long>(QFileInfo(page).size()));
    return ok ? 0 : 1;
}
