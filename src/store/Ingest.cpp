// Records read on every core and sent to the store in transactions of many (Ingest.h).
#include "store/Ingest.h"

#include "files/UserDirs.h"
#include "platform/TerminalText.h"
#include "summary/Summary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QIODevice>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace store {
namespace {

using summary::LeftOut;
using summary::LeftOutReason;
using summary::RecordFile;

// Records a transaction sends: enough that a commit's cost is shared, few enough that a cut-off loses little.
constexpr size_t Batch = 256;

// Every diagnostic goes to err as one line, prefixed with the program's name. The text passes
// through terminal::printable and is then converted to the local 8-bit encoding.
void say(std::FILE *err, const QString &line)
{
    std::fprintf(err, "kestrelontest: %s\n", terminal::printable(line).toLocal8Bit().constData());
}

// The record's bytes as the reader takes them, each one also into the hash: a record is read once.
class HashingReader : public QIODevice {
public:
    // The wrapper opens itself read-only as it is built, so scanRecord can read from it at once.
    // Every byte handed out through readData is first added to a SHA-256 over the whole stream.
    explicit HashingReader(QIODevice &in) : in_(in), hash_(QCryptographicHash::Sha256) { open(QIODevice::ReadOnly); }
    // The stream is sequential: bytes are taken in order and never sought back, so the hash sees
    // each one exactly once.
    bool isSequential() const override { return true; }
    // What the reader left unread, hashed too; false when a read failed.
    bool finish()
    {
        // The loop drains whatever scanRecord left unread, so the hash covers the whole file and
        // not just the part the scanner needed. read gives 0 at the end and -1 on a failure, and
        // the loop stops on either.
        char block[65536];
        qint64 n = 0;
        while ((n = read(block, sizeof block)) > 0) {
        }
        // The result is true only when the end was reached (n is 0) and no earlier inner read
        // failed.
        return n == 0 && !failed_;
    }
    QByteArray hex() const { return hash_.result().toHex(); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // Positive counts are hashed and passed up. A negative count marks the failure for
        // finish() and is passed up as well.
        const qint64 n = in_.read(data, max);
        if (n > 0)
            hash_.addData(QByteArrayView(data, n));
        else if (n < 0)
            failed_ = true;
        return n;
    }
    // Writes are refused with -1, since the device was opened read-only.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &in_;
    QCryptographicHash hash_;
    bool failed_ = false;
};

// Holds one worker's result: the record if it is kept, plus the reasons for anything left out.
// Each file gets its own Read, so the workers share no state.
struct Read {
    std::optional<StoredRecord> record;
    std::vector<LeftOut> leftOut;
};

// QtConcurrent::mapped calls this on a pool thread for each file pointer.
Read readOne(const RecordFile *file)
{
    Read r;
    r.record = readForStore(*file, r.leftOut);
    return r;
}

// A line on a terminal that says how far an ingest is, at most five times a second.
class ProgressBar {
public:
    ProgressBar(std::FILE *to, qint64 total) : to_(to), total_(total) { clock_.start(); }
    ~ProgressBar()
    {
        if (to_ && shown_)
            std::fputc('\n', to_);
    }
    void done(qint64 n)
    {
        // Nothing is drawn without a stream. Otherwise a redraw happens only after 200 ms since
        // the last one, except the final count (n reaches total), which always draws. lastMs_
        // starts at -1000 so the first call draws at once.
        if (!to_ || (n < total_ && clock_.elapsed() - lastMs_ < 200))
            return;
        lastMs_ = clock_.elapsed();
        // Taking the max with 1 ms avoids a division by zero. Example: 512 of 1000 after 2000 ms
        // gives a rate of 256 a second. Then left = 488/256, truncated to 1, shown as 0:01, and
        // filled = 30*512/1000 = 15.
        const double seconds = std::max<qint64>(lastMs_, 1) / 1000.0;
        const double rate = n / seconds;
        const qint64 left = rate > 0 ? qint64((total_ - n) / rate) : 0;
        constexpr int Width = 30;
        // An empty total shows a full bar instead of dividing by zero.
        const int filled = total_ > 0 ? int(Width * n / total_) : Width;
        std::fprintf(to_, "\r[%s%s] %lld/%lld records, %.0f a second, %lld:%02lld left ",
                     QByteArray(filled, '#').constData(), QByteArray(Width - filled, '.').constData(),
                     static_cast<long long>(n), static_cast<long long>(total_), rate,
                     static_cast<long long>(left / 60), static_cast<long long>(left % 60));
        std::fflush(to_);
        // Setting shown_ lets the destructor end the line with a newline only when something was
        // drawn.
        shown_ = true;
    }

private:
    std::FILE *to_;
    qint64 total_;
    QElapsedTimer clock_;
    qint64 lastMs_ = -1000;
    bool shown_ = false;
};

// The backlog's lock, held while it is read or written: checks that end at once add to it one after another.
class BacklogLock {
public:
    BacklogLock()
    {
        // The records directory is made first so the lock file can be created beside the backlog.
        QDir().mkpath(userdirs::recordsDirectory());
        fd_ = ::open(QFile::encodeName(backlogPath() + QStringLiteral(".lock")).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // flock with LOCK_EX blocks until any other holder releases. If the open or the lock
        // fails, fd_ is left at -1 and held() reports false. The lock lasts until the descriptor
        // is closed in the destructor. O_CLOEXEC keeps the descriptor out of child processes.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~BacklogLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Callers hold BacklogLock. A missing or unopenable file gives an empty list. Lines are trimmed,
// blank ones skipped, and duplicates removed, so a path added twice is ingested once.
QStringList backlogLines()
{
    QFile f(backlogPath());
    QStringList lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.isEmpty())
            lines << QFile::decodeName(line);
    }
    lines.removeDuplicates();
    return lines;
}

} // namespace

std::optional<StoredRecord> readForStore(const RecordFile &file, std::vector<LeftOut> &leftOut)
{
    QFile f;
    QString why;
    summary::Scan scan;
    QByteArray hash;
    // The open, the scan and the hash share one pass over the file through HashingReader.
    if (openRecordFile(file, f, &why)) {
        HashingReader reader(f);
        scan = summary::scanRecord(reader);
        // A scan that found no damage but whose drain failed is marked Unreadable at offset 0.
        // Damage the scan already found is kept as it was.
        if (!reader.finish() && !scan.damage)
            scan.damage = {summary::Damage::Unreadable, 0};
        // why is taken from the file only for a read failure; after a failed open, openRecordFile
        // has already filled it.
        if (scan.damage.reason == summary::Damage::Unreadable)
            why = f.errorString();
        hash = reader.hex();
    } else {
        scan.damage = {summary::Damage::Unreadable, 0};
    }
    if (scan.damage.reason == summary::Damage::Unreadable) {
        leftOut.push_back({file.path, LeftOutReason::Unreadable, QStringLiteral("cannot read: ") + why,
                           QStringLiteral("не читается: ") + why});
        return std::nullopt;
    }
    // Any damage other than Unreadable is judged by summary::takes, which may add its own left-out
    // entry.
    if (!summary::takes(file.path, scan, leftOut))
        return std::nullopt;
    return StoredRecord{hash, file.path, file.page, std::move(scan.facts)};
}

bool ingestFiles(Store &store, const std::vector<RecordFile> &files, IngestCounts &counts, std::FILE *progress,
                 QString *error)
{
    // Pointers let the futures walk the files without copying them.
    std::vector<const RecordFile *> all;
    all.reserve(files.size());
    for (const RecordFile &f : files)
        all.push_back(&f);
    ProgressBar bar(progress, qint64(all.size()));
    const auto chunk = [&](size_t from) {
        // Both ends are clamped to the size, so a chunk past the end is an empty mapping. Example,
        // 600 files: the chunks are [0,256), [256,512) and [512,600). chunk(768) then maps
        // [600,600).
        const auto begin = all.cbegin() + qsizetype(std::min(from, all.size()));
        const auto end = all.cbegin() + qsizetype(std::min(from + Batch, all.size()));
        return QtConcurrent::mapped(begin, end, readOne);
    };
    // While one batch is sent, the next is read.
    QFuture<Read> next = chunk(0);
    for (size_t from = 0; from < all.size(); from += Batch) {
        // results() blocks until every file of this batch has been read.
        const QList<Read> reads = next.results();
        // The next batch is started before put, so reading on the other cores overlaps the
        // transaction.
        next = chunk(from + Batch);
        // batch points into reads, which lives until the end of this iteration, so put must use it
        // within the iteration.
        std::vector<const StoredRecord *> batch;
        for (const Read &r : reads) {
            counts.leftOut.insert(counts.leftOut.end(), r.leftOut.begin(), r.leftOut.end());
            if (r.record)
                batch.push_back(&*r.record);
        }
        std::vector<bool> fresh;
        if (!store.put(batch, fresh, error)) {
            // Waiting lets the workers finish with `all` and `files` before this function returns
            // and `all` is destroyed.
            next.waitForFinished();
            return false;
        }
        // put gives one flag per entry of batch. Left-out files are counted only in leftOut.
        for (const bool f : fresh)
            ++(f ? counts.fresh : counts.known);
        // Progress counts files read, whether kept or left out.
        bar.done(qint64(std::min(from + Batch, all.size())));
    }
    return true;
}

int runIngest(const QStringList &inputs, const Location &where, std::FILE *out, std::FILE *err)
{
    summary::FoundFiles found;
    QString error;
    if (!summary::findRecords(inputs, false, found, &error)) {
        say(err, error);
        return 2;
    }
    const std::unique_ptr<Store> store = Store::connect(where, &error);
    if (!store) {
        say(err, error);
        return 2;
    }
    IngestCounts counts;
    counts.leftOut = std::move(found.leftOut);
    // The bar is drawn only when err is a terminal. The backlog is sent only if the ingest
    // succeeded, through the && short-circuit.
    const bool sent = ingestFiles(*store, found.records, counts, isatty(fileno(err)) ? err : nullptr, &error)
                      && sendBacklog(*store, counts, &error);
    // Sorting by path gives a stable order to the skip lines, whichever worker produced them.
    std::sort(counts.leftOut.begin(), counts.leftOut.end(),
              [](const LeftOut &a, const LeftOut &b) { return a.path < b.path; });
    for (const LeftOut &l : counts.leftOut)
        say(err, QStringLiteral("skipped %1: %2").arg(l.path, l.why));
    if (!sent)
        say(err, QStringLiteral("the store %1 failed: %2; run the ingest again to send the rest").arg(where.shown, error));
    std::fprintf(out, "%lld new, %lld already in the store, %lld left out\n", static_cast<long long>(counts.fresh),
                 static_cast<long long>(counts.known), static_cast<long long>(counts.leftOut.size()));
    // Exit status 0 needs both the send and a successful flush of out.
    return sent && std::fflush(out) == 0 ? 0 : 2;
}

QString backlogPath()
{
    return userdirs::recordsDirectory() + QStringLiteral("/store-backlog");
}

bool addToBacklog(const QString &path, QString *error)
{
    // Taking the lock keeps appends from other processes from interleaving, and keeps them from
    // falling between sendBacklog's read and its emptying.
    const BacklogLock lock;
    if (!lock.held()) {
        *error = QStringLiteral("cannot lock %1.lock").arg(backlogPath());
        return false;
    }
    QFile f(backlogPath());
    // The path is stored absolute so a later run from another directory finds it. fsync puts the
    // line on disk before success is reported.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)
        || f.write(QFile::encodeName(QFileInfo(path).absoluteFilePath()) + '\n') < 0 || !f.flush()
        || ::fsync(f.handle()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(backlogPath(), f.errorString());
        return false;
    }
    return true;
}

bool sendBacklog(Store &store, IngestCounts &counts, QString *error)
{
    // The lock is held through the whole send, so an addToBacklog elsewhere waits and its line
    // cannot be lost when the backlog is emptied.
    const BacklogLock lock;
    if (!lock.held()) {
        *error = QStringLiteral("cannot lock %1.lock").arg(backlogPath());
        return false;
    }
    QStringList present;
    for (const QString &path : backlogLines()) {
        if (QFileInfo::exists(path))
            present << path;
        else
            counts.leftOut.push_back({path, LeftOutReason::Unreadable,
                                      QStringLiteral("waited in the store's backlog, and is no longer there"),
                                      QStringLiteral("ждала отправки в базу и пропала")});
    }
    // On any failure this returns before emptying. Every line then stays, including those already
    // sent; sending them again is a no-op.
    if (!present.isEmpty()) {
        summary::FoundFiles found;
        if (!summary::findRecords(present, true, found, error))
            return false;
        counts.leftOut.insert(counts.leftOut.end(), found.leftOut.begin(), found.leftOut.end());
        if (!ingestFiles(store, found.records, counts, nullptr, error))
            return false;
    }
    // No backlog file means nothing to empty, and none is created.
    if (!QFile::exists(backlogPath()))
        return true;
    // Everything was sent: the backlog is emptied whole, never left half written.
    QSaveFile f(backlogPath());
    // A QSaveFile committed with nothing written replaces the backlog with an empty file in one
    // step.
    if (!f.open(QIODevice::WriteOnly) || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(backlogPath(), f.errorString());
        return false;
    }
    return true;
}

void feedStore(const Location &where, const QString &recordPath, std::FILE *err)
{
    // A check that wrote no record, or whose record is gone, sends nothing and queues nothing.
    if (recordPath.isEmpty() || !QFileInfo::exists(recordPath))
        return;
    QString error;
    const std::unique_ptr<Store> store = Store::connect(where, &error);
    IngestCounts counts;
    bool sent = false;
    // A failed connect leaves sent false, and error holds the connect's message for the line
    // below.
    if (store) {
        summary::FoundFiles found;
        sent = summary::findRecords({recordPath}, false, found, &error)
               && ingestFiles(*store, found.records, counts, nullptr, &error);
        // The backlog is tried only after this record went in. Its failure is only reported, since
        // the record itself is stored.
        if (sent && !sendBacklog(*store, counts, &error))
            say(err, QStringLiteral("the store's backlog was not sent: %1").arg(error));
    }
    for (const LeftOut &l : counts.leftOut)
        say(err, QStringLiteral("not sent to the store: %1: %2").arg(l.path, l.why));
    if (sent)
        return;
    QString backlogError;
    // The line said depends on whether the record could be queued for a later check or --ingest.
    if (addToBacklog(recordPath, &backlogError))
        say(err, QStringLiteral("%1; the record waits in %2 for the next check or --ingest").arg(error, backlogPath()));
    else
        say(err, QStringLiteral("%1; and the record could not wait in the backlog: %2; send it with --ingest")
                     .arg(error, backlogError));
}

} // namespace store
