// `kestrelontest --summary` over 10,000 check records, each summary a whole process: the first with the index
// empty (every record read), the second with it warm (only stat), a third after 100 records changed. Wall time and
// peak memory (the child's maximum resident set) of each. Targets: first < 30 s, warm < 2 s.
//
//   bench_summary [RECORDS [FOLDER]]
//   bench_summary --make RECORDS FOLDER    only makes the records (the README's picture of the summary)
//
// The records (MadeFolder.h) are made once into FOLDER, default bench-summary/records under the working directory.
#include "MadeFolder.h"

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

using bench::Child;

// The summary as a user runs it, its index in `cache`.
Child runSummary(const QString &folder, const QString &page, const QString &cache)
{
    return bench::run({QByteArray(KESTRELON_PROGRAM), "--summary", QFile::encodeName(folder), "-o", QFile::encodeName(page)},
                      {{"XDG_CACHE_HOME", QFile::encodeName(cache)}, {"QT_LOGGING_RULES", "kestrelon.summary.debug=true"}});
}

// "records: N, read: M, …" from the summary's debug line.
QByteArray counts(const QByteArray &err)
{
    const qsizetype at = err.indexOf("records: ");
    return at < 0 ? QByteArray("(no count)") : err.mid(at, err.indexOf('\n', at) - at);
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
    if (count <= 0 || !bench::makeRecords(folder, count)) {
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
