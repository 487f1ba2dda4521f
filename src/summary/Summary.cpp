// A summary from the command line to its page or text (Summary.h): find the record files, take what the index
// knows of the unchanged ones, read the others, keep them in the index in one transaction, sum up, write.
#include "summary/Summary.h"

#include "summary/Index.h"
#include "summary/Page.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(summaryLog, "kestrelon.summary", QtWarningMsg)

namespace summary {
namespace {

void say(std::FILE *err, const QString &line)
{
    std::fprintf(err, "kestrelontest: %s\n", line.toLocal8Bit().constData());
}

FileStamp stampOf(const struct stat &st)
{
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct Found {
    QString path;
    FileStamp stamp;
    bool walked; // found in a folder, whose pages are known from the same walk
};

// The record files below a folder (*.jsonl), and the pages beside them (*.html): one open per folder, one stat per
// record, relative to its folder. Folders reached by a symbolic link are not entered (a link may loop).
void walkAt(int parent, const QByteArray &name, const QString &path, int depth, std::vector<Found> &found,
            QSet<QString> &pages)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0));
    if (fd < 0)
        return;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray entry(e->d_name);
        if (entry == "." || entry == "..")
            continue;
        const QString child = path + QLatin1Char('/') + QFile::decodeName(entry);
        if (e->d_type == DT_DIR) {
            if (depth < 64)
                walkAt(::dirfd(dir), entry, child, depth + 1, found, pages);
        } else if (entry.endsWith(".html")) {
            pages.insert(child);
        } else if (entry.endsWith(".jsonl")) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry.constData(), &st, 0) == 0 && S_ISREG(st.st_mode))
                found.push_back({child, stampOf(st), true});
        } else if (e->d_type == DT_UNKNOWN && depth < 64) {
            // A file system that does not tell: a folder is found by trying it.
            walkAt(::dirfd(dir), entry, child, depth + 1, found, pages);
        }
    }
    ::closedir(dir);
}

void walk(const QString &folder, std::vector<Found> &found, QSet<QString> &pages)
{
    walkAt(AT_FDCWD, QFile::encodeName(folder), folder, 0, found, pages);
}

// x.html beside x.jsonl: the page `--report x.jsonl -o x.html` makes.
QString pageBeside(const Found &f, const QSet<QString> &pages)
{
    QString base = f.path;
    if (base.endsWith(QLatin1String(".jsonl")))
        base.chop(6);
    const QString page = base + QStringLiteral(".html");
    const bool there = f.walked ? pages.contains(page) : QFileInfo(page).isFile();
    return there ? page : QString();
}

Entry read(const Found &f, std::FILE *err)
{
    Entry e{f.path, f.stamp, {}};
    QFile file(f.path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        say(err, QStringLiteral("cannot read %1: %2").arg(f.path, file.errorString()));
        e.scan.damage = {Damage::Unreadable, 0};
        return e;
    }
    e.scan = scanRecord(file);
    if (e.scan.damage.reason == Damage::Unreadable)
        say(err, QStringLiteral("cannot read %1: %2").arg(f.path, file.errorString()));
    return e;
}

} // namespace

QString defaultRecordsDirectory()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/kestrelon/records"));
}

SummaryRun runSummary(const SummaryOptions &options, std::FILE *out, std::FILE *err)
{
    SummaryRun run;
    QElapsedTimer clock;
    clock.start();
    qint64 walked = 0, loaded = 0, scanned = 0, stored = 0;
    const bool byDefault = options.inputs.isEmpty();
    const QStringList inputs = byDefault ? QStringList{defaultRecordsDirectory()} : options.inputs;
    std::vector<Root> roots;
    std::vector<Found> found;
    QSet<QString> pages;
    QStringList named;
    for (const QString &input : inputs) {
        const QString path = QDir::cleanPath(QFileInfo(input).absoluteFilePath());
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            if (byDefault && errno == ENOENT)
                continue; // no check has left a record yet
            say(err, QStringLiteral("cannot read %1: %2").arg(input, QString::fromLocal8Bit(std::strerror(errno))));
            run.exitCode = 2;
            return run;
        }
        named << path;
        if (S_ISDIR(st.st_mode)) {
            roots.push_back({path, true});
            walk(path, found, pages);
        } else if (S_ISREG(st.st_mode)) {
            roots.push_back({path, false});
            found.push_back({path, stampOf(st), false});
        } else {
            say(err, QStringLiteral("cannot read %1: not a folder or a regular file").arg(input));
            run.exitCode = 2;
            return run;
        }
    }
    // A file named and found in a folder named too is one record.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.path < b.path; });
    found.erase(std::unique(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.path == b.path; }),
                found.end());
    run.records = qint64(found.size());
    walked = clock.restart();

    QString note, error;
    std::unique_ptr<Index> index = Index::open(options.indexPath, &note, &error);
    if (!note.isEmpty())
        say(err, note);
    std::vector<Entry> known;
    if (index && !index->load(roots, known, &error)) {
        say(err, QStringLiteral("the summary index %1 could not be read (%2): made anew").arg(options.indexPath, error));
        known.clear();
        index.reset();
        index = Index::remake(options.indexPath, &error);
    }
    if (!index)
        say(err, QStringLiteral("no summary index (%1): every record is read").arg(error));

    loaded = clock.restart();
    QHash<QString, const Entry *> knownAt;
    for (const Entry &e : known)
        knownAt.insert(e.path, &e);
    std::vector<Entry> fresh;
    fresh.reserve(found.size());
    std::vector<const Entry *> all;
    QStringList forget;
    for (const Found &f : found) {
        const auto k = knownAt.constFind(f.path);
        if (k != knownAt.cend()) {
            const Entry *e = *k;
            knownAt.erase(k);
            if (e->stamp == f.stamp) {
                all.push_back(e);
                continue;
            }
            forget << f.path;
        }
        fresh.push_back(read(f, err));
        ++run.opened;
        all.push_back(&fresh.back());
    }
    // What the index knows under the roots and is no longer there.
    for (auto it = knownAt.cbegin(); it != knownAt.cend(); ++it)
        forget << it.key();
    scanned = clock.restart();
    if (index) {
        // A file that could not be read is not kept: it is tried again next time.
        std::vector<const Entry *> keep;
        for (const Entry &e : fresh)
            if (e.scan.damage.reason != Damage::Unreadable)
                keep.push_back(&e);
        run.indexed = index->update(forget, keep, &error);
        if (!run.indexed)
            say(err, QStringLiteral("the summary index %1 could not be written (%2): these records are read again "
                                    "next time")
                         .arg(options.indexPath, error));
    }

    stored = clock.restart();
    std::vector<RecordRef> records;
    std::vector<Skipped> skipped;
    records.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const Entry &e = *all[i];
        if (e.scan.damage) {
            if (e.scan.damage.reason != Damage::Unreadable)
                say(err, QStringLiteral("skipped %1: %2").arg(e.path, damageText(e.scan.damage)));
            skipped.push_back({e.path, e.scan.damage});
            continue;
        }
        records.push_back({e.path, pageBeside(found[i], pages), e.scan.facts});
    }
    const Summary summary = summarize(records, std::move(skipped), options.period);
    // What the benchmark and a curious user see with QT_LOGGING_RULES=kestrelon.summary.debug=true.
    const auto said = [&] {
        qCDebug(summaryLog,
                "records: %lld, read: %lld, from the index: %lld; ms: found %lld, index read %lld, records read %lld, "
                "index written %lld, summed up and written %lld",
                static_cast<long long>(run.records), static_cast<long long>(run.opened),
                static_cast<long long>(run.records - run.opened), walked, loaded, scanned, stored, clock.elapsed());
    };
    if (options.output.isEmpty()) {
        const QByteArray text = renderText(summary);
        if (std::fwrite(text.constData(), 1, size_t(text.size()), out) != size_t(text.size()) || std::fflush(out) != 0)
            run.exitCode = 2;
        said();
        return run;
    }
    const QByteArray page = renderPage(summary, named, QFileInfo(options.output).absolutePath());
    QSaveFile file(options.output);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size() || !file.commit()) {
        say(err, QStringLiteral("cannot write %1: %2").arg(options.output, file.errorString()));
        run.exitCode = 2;
    }
    said();
    return run;
}

} // namespace summary
