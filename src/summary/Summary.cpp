// A summary from the command line to its page or text (Summary.h): find the record files, take what the index
// knows of the unchanged ones, read the others, keep them in the index in one transaction, leave out what is no
// record of ours or the same run again, sum up, write.
#include "summary/Summary.h"

#include "summary/Index.h"
#include "summary/Page.h"
#include "summary/RecordFiles.h"

#include "platform/TerminalText.h"
#include "files/UserDirs.h"
#include "report/Files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <algorithm>
#include <map>
#include <tuple>

Q_LOGGING_CATEGORY(summaryLog, "kestrelon.summary", QtWarningMsg)

namespace summary {
namespace {

void say(std::FILE *err, const QString &line)
{
    std::fprintf(err, "kestrelontest: %s\n", terminal::printable(line).toLocal8Bit().constData());
}

// The bytes to the file `path` the way the report writes its page (a regular file replaced whole, nothing else
// written over), or to `out` for "-" or no file; a failure said.
bool write(const QString &path, const QByteArray &bytes, std::FILE *out, std::FILE *err)
{
    const bool toStream = path.isEmpty() || path == u"-";
    QString why;
    if (toStream ? report::writePage(out, bytes, &why) : report::writePage(path, bytes, &why))
        return true;
    say(err, toStream ? QStringLiteral("cannot write to standard output: %1").arg(why)
                      : QStringLiteral("cannot write %1: %2").arg(path, why));
    return false;
}

// A record not in the index or changed since: read. A file that cannot be read is left out and tried again next
// time; its entry is not kept.
Entry read(const RecordFile &f, std::vector<LeftOut> &leftOut)
{
    Entry e{f.path, f.stamp, {}};
    QFile file;
    QString why;
    if (openRecordFile(f, file, &why)) {
        e.scan = scanRecord(file);
        if (e.scan.damage.reason == Damage::Unreadable)
            why = file.errorString();
    } else {
        e.scan.damage = {Damage::Unreadable, 0};
    }
    if (e.scan.damage.reason == Damage::Unreadable)
        leftOut.push_back({f.path, LeftOutReason::Unreadable, QStringLiteral("cannot read: ") + why,
                           QStringLiteral("не читается: ") + why});
    return e;
}


// The index, and in `known` what it holds under the roots. One that cannot be read is made anew, unless another
// summary holds it; with none, every record is read.
std::unique_ptr<Index> openIndex(const QString &path, const std::vector<Root> &roots, std::vector<Entry> &known,
                                 QString *error, std::FILE *err)
{
    QString note;
    std::unique_ptr<Index> index = Index::open(path, &note, error);
    if (!note.isEmpty())
        say(err, note);
    if (index && !index->load(roots, known, error)) {
        known.clear();
        const bool locked = index->locked();
        index.reset();
        if (!locked) {
            say(err, QStringLiteral("the summary index %1 could not be read (%2): made anew").arg(path, *error));
            index = Index::remake(path, error);
        }
    }
    if (!index)
        say(err, QStringLiteral("no summary index (%1): every record is read").arg(*error));
    return index;
}

// The records found, each as the index knows it or, new or changed, as read now.
struct Gathered {
    std::vector<Entry> fresh;       // read now
    std::vector<Entry *> all; // one a record found, in the same order, into `known` or `fresh`
    QStringList forget;             // what the index knows that changed or is no longer there
};

Gathered gather(const std::vector<RecordFile> &records, std::vector<Entry> &known, std::vector<LeftOut> &leftOut)
{
    QHash<QString, Entry *> knownAt;
    for (Entry &e : known)
        knownAt.insert(e.path, &e);
    Gathered g;
    // Room for every record at once: `all` points into `fresh`.
    g.fresh.reserve(records.size());
    g.all.reserve(records.size());
    for (const RecordFile &f : records) {
        const auto k = knownAt.constFind(f.path);
        if (k != knownAt.cend()) {
            Entry *e = *k;
            knownAt.erase(k);
            if (e->stamp == f.stamp) {
                g.all.push_back(e);
                continue;
            }
            g.forget << f.path;
        }
        g.fresh.push_back(read(f, leftOut));
        g.all.push_back(&g.fresh.back());
    }
    // What the index knows under the roots and is no longer there.
    for (auto it = knownAt.cbegin(); it != knownAt.cend(); ++it)
        g.forget << it.key();
    return g;
}

// The records just read go into the index, what it should no longer hold out of it. False, said, when it could not
// be written.
bool keepInIndex(Index &index, const QString &path, const Gathered &g, QString *error, std::FILE *err)
{
    std::vector<const Entry *> keep;
    for (const Entry &e : g.fresh)
        if (e.scan.damage.reason != Damage::Unreadable)
            keep.push_back(&e);
    // Nothing new and nothing gone: the index is not written at all.
    if (g.forget.isEmpty() && keep.empty())
        return true;
    if (index.update(g.forget, keep, error))
        return true;
    say(err, QStringLiteral("the summary index %1 could not be written (%2): these records are read again next time")
                 .arg(path, *error));
    return false;
}

// A line for each file left out, by path.
void sayLeftOut(std::vector<LeftOut> &leftOut, std::FILE *err)
{
    std::sort(leftOut.begin(), leftOut.end(), [](const LeftOut &a, const LeftOut &b) { return a.path < b.path; });
    for (const LeftOut &l : leftOut)
        say(err, QStringLiteral("skipped %1: %2").arg(l.path, l.why));
}

// The text or the page, and the identities when asked for. False when a write failed (said).
bool writeSummary(const SummaryOptions &options, const Summary &summary, const std::vector<LeftOut> &leftOut,
                  const QStringList &named, std::FILE *out, std::FILE *err)
{
    // "-o -": the page on standard output.
    const bool toStream = options.output.isEmpty() || options.output == u"-";
    const QByteArray bytes = options.output.isEmpty()
                                 ? renderText(summary, leftOut, options.show)
                                 : renderPage(summary, leftOut, named,
                                              toStream ? QDir::currentPath() : QFileInfo(options.output).absolutePath(),
                                              options.show);
    bool written = write(options.output, bytes, out, err);
    if (!options.identities.isEmpty() && !write(options.identities, identitiesCsv(summary), out, err))
        written = false;
    return written;
}

} // namespace

bool takes(const QString &path, const Scan &scan, std::vector<LeftOut> &leftOut)
{
    const Damage &d = scan.damage;
    if (d.reason == Damage::Unreadable)
        return false; // said when it was read
    if (d) {
        leftOut.push_back({path, LeftOutReason::Damaged, damageText(d), damageTextRu(d)});
        return false;
    }
    const QString &kind = scan.facts.kind;
    if (kind != u"check" && kind != u"bench") {
        const QString what = kind.isEmpty() ? QStringLiteral("no parameters.kind")
                                            : QStringLiteral("parameters.kind \"%1\"").arg(kind);
        leftOut.push_back({path, LeftOutReason::NotOurs, QStringLiteral("not a record of this tool (%1)").arg(what),
                           QStringLiteral("не запись Kestrelon (%1)").arg(what)});
        return false;
    }
    return true;
}

std::vector<RecordRef> oncePerRun(std::vector<RecordRef> records, std::vector<LeftOut> &leftOut)
{
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto ended = [&](size_t i) { return !records[i].facts.status.isEmpty(); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ended(a) > ended(b); });
    std::map<std::tuple<QString, qint64, QString>, size_t> runs;
    std::vector<size_t> kept;
    for (const size_t i : order) {
        const RecordFacts &f = records[i].facts;
        const auto key = std::make_tuple(f.serial, f.startMs, f.station);
        if (const auto first = runs.find(key); first != runs.end()) {
            const QString &firstPath = records[first->second].path;
            leftOut.push_back({records[i].path, LeftOutReason::Copy,
                               QStringLiteral("the same run as %1 (unit, start and station)").arg(firstPath),
                               QStringLiteral("копия записи %1 (тот же прибор, начало и станция)").arg(firstPath)});
            continue;
        }
        runs.emplace(key, i);
        kept.push_back(i);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<RecordRef> out;
    out.reserve(kept.size());
    for (const size_t i : kept)
        out.push_back(std::move(records[i]));
    return out;
}

int writeSummaryOf(const SummaryOptions &options, std::vector<RecordRef> records, std::vector<LeftOut> leftOut,
                   const QStringList &named, std::FILE *out, std::FILE *err)
{
    records = oncePerRun(std::move(records), leftOut);
    sayLeftOut(leftOut, err);
    const Summary summary = summarize(records, {}, options.period);
    return writeSummary(options, summary, leftOut, named, out, err) ? 0 : 2;
}

SummaryRun runSummary(const SummaryOptions &options, std::FILE *out, std::FILE *err)
{
    SummaryRun run;
    QElapsedTimer clock;
    clock.start();
    const bool byDefault = options.inputs.isEmpty();
    FoundFiles found;
    QString error;
    if (!findRecords(byDefault ? QStringList{userdirs::recordsDirectory()} : options.inputs, byDefault, found, &error)) {
        say(err, error);
        run.exitCode = 2;
        return run;
    }
    std::vector<LeftOut> leftOut = std::move(found.leftOut);
    run.records = qint64(found.records.size());
    const qint64 walked = clock.restart();

    std::vector<Entry> known;
    const std::unique_ptr<Index> index = openIndex(options.indexPath, found.roots, known, &error, err);
    const qint64 loaded = clock.restart();
    Gathered gathered = gather(found.records, known, leftOut);
    run.opened = qint64(gathered.fresh.size());
    const qint64 scanned = clock.restart();
    if (index)
        run.indexed = keepInIndex(*index, options.indexPath, gathered, &error, err);
    const qint64 stored = clock.restart();

    // The facts move on to the sum, never held twice.
    std::vector<RecordRef> records;
    for (size_t i = 0; i < gathered.all.size(); ++i)
        if (takes(gathered.all[i]->path, gathered.all[i]->scan, leftOut))
            records.push_back({gathered.all[i]->path, found.records[i].page, std::move(gathered.all[i]->scan.facts)});
    run.exitCode = writeSummaryOf(options, std::move(records), std::move(leftOut), found.named, out, err);
    // What the benchmark and a curious user see with QT_LOGGING_RULES=kestrelon.summary.debug=true.
    qCDebug(summaryLog,
            "records: %lld, read: %lld, from the index: %lld; ms: found %lld, index read %lld, records read %lld, "
            "index written %lld, summed up and written %lld",
            static_cast<long long>(run.records), static_cast<long long>(run.opened),
            static_cast<long long>(run.records - run.opened), walked, loaded, scanned, stored, clock.elapsed());
    return run;
}

} // namespace summary
