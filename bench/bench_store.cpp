// A factory's store, each step a whole process against a PostgreSQL server the benchmark starts (MadeFolder.h's
// records): `--ingest` of the folder against `cat` of the same files (the bytes must be read once; target at most
// 1.5 times), an ingest of the same folder again (every record there already), and `--summary --store` against
// `find` listing the folder's files (target: faster) and against the summary of the folder itself. Wall time and
// peak memory (the child's maximum resident set) of each.
//
//   bench_store [RECORDS [FOLDER]]        default 10,000 records in bench-store/records
#include "MadeFolder.h"
#include "PgServer.h"

#include <QCoreApplication>
#include <cstdlib>

namespace {

void show(const char *what, const bench::Child &c, const char *note = "")
{
    std::printf("%-44s %7.2f s, peak %7.1f MB%s%s\n", what, c.seconds, double(c.peakKb) / 1024, note,
                c.status == 0 ? "" : " (failed)");
    if (c.status != 0)
        std::printf("%s\n", c.err.constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString folder = QDir(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("bench-store/records")).absolutePath();
    if (count <= 0 || !bench::makeRecords(folder, count)) {
        std::printf("cannot make the records in %s\n", qPrintable(folder));
        return 1;
    }
    PgServer server;
    if (const QString why = server.start(); !why.isEmpty()) {
        std::printf("%s\n", qPrintable(why));
        return 1;
    }
    server.sql(QStringLiteral("CREATE DATABASE bench"));
    const QByteArray program(KESTRELON_PROGRAM), dir = QFile::encodeName(folder);
    const QByteArray url = server.url(QStringLiteral("bench")).toUtf8();
    const QByteArray work = QFile::encodeName(QFileInfo(folder).absolutePath());
    const std::vector<std::pair<QByteArray, QByteArray>> env{{"XDG_DATA_HOME", work + "/data"},
                                                             {"XDG_CACHE_HOME", work + "/cache"}};
    QDir(QFileInfo(folder).absolutePath() + QStringLiteral("/cache")).removeRecursively();

    // The files in the page cache first, as they are for every step after.
    bench::run({"sh", "-c", "find \"$0\" -name '*.jsonl' -print0 | xargs -0 cat > /dev/null", dir});
    const bench::Child cat = bench::run({"sh", "-c", "find \"$0\" -name '*.jsonl' -print0 | xargs -0 cat > /dev/null", dir});
    const bench::Child find = bench::run({"find", dir, "-name", "*.jsonl", "-printf", "%s %T@\\n"});
    const bench::Child ingest = bench::run({program, "--ingest", dir, "--store", url}, env, true);
    const bench::Child again = bench::run({program, "--ingest", dir, "--store", url}, env, true);
    const bench::Child fromStore = bench::run({program, "--summary", "--store", url}, env);
    const bench::Child cold = bench::run({program, "--summary", dir}, env);
    const bench::Child warm = bench::run({program, "--summary", dir}, env);

    std::printf("%d check records (%s), each step a whole process:\n", count, qPrintable(folder));
    show("cat of every record", cat);
    show("find listing every record", find);
    char note[128];
    std::snprintf(note, sizeof note, "; %.2f x cat (target 1.5): %s", ingest.seconds / cat.seconds,
                  ingest.out.trimmed().constData());
    show("--ingest, an empty store", ingest, note);
    std::snprintf(note, sizeof note, "; %s", again.out.trimmed().constData());
    show("--ingest again, every record there", again, note);
    std::snprintf(note, sizeof note, "; %.2f x find (target below 1)", fromStore.seconds / find.seconds);
    show("--summary --store", fromStore, note);
    show("--summary FOLDER, index empty", cold);
    std::snprintf(note, sizeof note, "; %.2f x find (target 1)", warm.seconds / find.seconds);
    show("--summary FOLDER, index warm", warm, note);
    return ingest.status == 0 && again.status == 0 && fromStore.status == 0 ? 0 : 1;
}
