// The summary's SQLite index (Index.h): a table of record files with their stamps, and the facts of each.
#include "summary/Index.h"

#include "files/UserDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cmath>

namespace summary {
namespace {

// Changed whenever what the index keeps changes: an index of another layout is made anew.
const char *const Layout = "kestrelon summary 6";

// The tables an empty file gets, created in this order by makeSchema inside one transaction, with
// the meta row holding Layout written after them. Every other table keys its rows by files.id:
// runs holds at most one row per file (its primary key), while vals and failures hold any number,
// each indexed by file for load's joins.
const char *const Schema[] = {
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, inode INTEGER NOT NULL, ctime INTEGER NOT NULL, damage INTEGER NOT NULL, "
    "dline INTEGER NOT NULL)",
    "CREATE TABLE runs(file INTEGER PRIMARY KEY, kind TEXT, serial TEXT, station TEXT, firmware TEXT, "
    "started INTEGER NOT NULL, ended INTEGER, status TEXT, result TEXT, verdict TEXT, imei TEXT, iccid TEXT, "
    "imsi TEXT, model TEXT, revision TEXT)",
    "CREATE TABLE vals(file INTEGER NOT NULL, step TEXT, channel TEXT, unit TEXT, lower REAL, upper REAL, "
    "n INTEGER NOT NULL, mean REAL NOT NULL, min REAL NOT NULL, max REAL NOT NULL, nonfinite INTEGER NOT NULL)",
    "CREATE INDEX vals_file ON vals(file)",
    "CREATE TABLE failures(file INTEGER NOT NULL, step TEXT, subject TEXT, kind INTEGER NOT NULL)",
    "CREATE INDEX failures_file ON failures(file)",
};

// Another process holds the file: it is not damaged, and a summary goes on without it rather than wait.
constexpr int LockWaitMs = 2000;

// A lock is told apart from other failures by the driver's native code, compared as text. An
// invalid error never counts.
bool isLocked(const QSqlError &e)
{
    // SQLITE_BUSY, SQLITE_LOCKED
    return e.isValid() && (e.nativeErrorCode() == u"5" || e.nativeErrorCode() == u"6");
}

// The message for every failure caused by a lock. With LockWaitMs at 2000 it reads "waited 2 s".
QString lockedText(const QString &path)
{
    return QStringLiteral("%1 is locked by another process; waited %2 s").arg(path).arg(LockWaitMs / 1000);
}

// Prefers the database's own text, then Qt's, so the message is never empty.
QString sqlError(const QSqlError &e)
{
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// A limit absent on its side is kept as NULL: SQLite has no infinity of its own.
QVariant limit(double v)
{
    // A null Double variant is bound as SQL NULL, and limitOf reads it back as the unbounded side.
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType(QMetaType::Double));
}

// A kind of failure as kept; an unknown number (none is written) reads as the step's own failure.
FailureKind failureKindOf(int kept)
{
    // Maps the integer kept in failures.kind back to the enum. update writes int(item.kind), so
    // the two agree only while the enum's numbers stay as they are.
    switch (kept) {
    case int(FailureKind::OutOfLimits): return FailureKind::OutOfLimits;
    case int(FailureKind::NoReadings): return FailureKind::NoReadings;
    default: return FailureKind::StepFailed;
    }
}

// A NULL limit column becomes `absent`. load passes -Unbounded for the lower limit and Unbounded
// for the upper one.
double limitOf(const QVariant &v, double absent)
{
    return v.isNull() ? absent : v.toDouble();
}

// The rows under the roots: "path = ?" for a file, a range of paths for a directory's tree (every path below
// "/a/b" sorts between "/a/b/" and "/a/b0", '0' following '/').
QString rootsCondition(const std::vector<Root> &roots, QVariantList &binds)
{
    // Each root adds one condition, and the conditions are joined with OR. Its binds are appended
    // in placeholder order, so every query built on the result must bind `binds` in exactly that
    // order.
    QStringList parts;
    for (const Root &r : roots) {
        if (!r.directory) {
            parts << QStringLiteral("f.path = ?");
            binds << r.path;
            continue;
        }
        // The slash is added only when missing, so "/a/b" does not also take "/a/bc". The prefix
        // "/a/b/" covers only the tree.
        QString prefix = r.path;
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        QString after = prefix;
        // Replacing the final '/' by the next character gives the exclusive upper bound: "/a/b/"
        // becomes "/a/b0".
        after.back() = QChar(u'/' + 1);
        parts << QStringLiteral("(f.path >= ? AND f.path < ?)");
        binds << prefix << after;
    }
    // With no roots the condition is the constant 0, so every query built on it returns no rows
    // rather than every file.
    return parts.isEmpty() ? QStringLiteral("0") : parts.join(QStringLiteral(" OR "));
}



} // namespace

// Only stores the names. connectTo registers the connection, and open or remake opens it.
Index::Index(QString connection, QString path) : connection_(std::move(connection)), path_(std::move(path)) {}

// The handle is scoped so it is released before removeDatabase, as Qt expects of a connection
// being removed.
Index::~Index()
{
    {
        // The false argument fetches the handle without opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

// Binds the values in order, then executes. A failure goes through failed, so a lock is
// remembered.
bool Index::run(QSqlQuery &q, const QVariantList &binds, QString *error)
{
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (q.exec())
        return true;
    failed(q.lastError(), error);
    return false;
}

void Index::failed(const QSqlError &e, QString *error)
{
    // Once any failure was a lock, locked_ stays true, and every later error on this index reports
    // the lock text rather than the database's.
    locked_ = locked_ || isLocked(e);
    *error = locked_ ? lockedText(path_) : sqlError(e);
}

// For statements without binds. A failure reports only the database's text and leaves locked_ as
// it is.
bool Index::exec(const QString &sql, QString *error)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (q.exec(sql))
        return true;
    *error = sqlError(q.lastError());
    return false;
}

std::unique_ptr<Index> Index::connectTo(const QString &path)
{
    // The counter is shared by every call, so each connection name is unique
    // ("kestrelon-summary-0", "-1", …). An index and its replacement can therefore be registered
    // at the same time.
    static std::atomic<int> connections{0};
    const QString name = QStringLiteral("kestrelon-summary-%1").arg(connections++);
    {
        // The handle is scoped: only the registered connection, kept under `name`, outlives the
        // block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Two summaries at once wait for each other's transaction, a while.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(LockWaitMs));
    }
    // The constructor is private, hence new rather than make_unique.
    return std::unique_ptr<Index>(new Index(name, path));
}

// The checks run in this order: driver, directory, open, page check, tables present, layout.
// Damage or another layout ends in remake with *note set. A lock, or a step that cannot go on,
// ends in null with *error set.
std::unique_ptr<Index> Index::open(const QString &path, QString *note, QString *error)
{
    // Checked first, so the missing package is named rather than reported as a failed open.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)");
        return nullptr;
    }
    // QDir::mkpath also returns true when the directory already exists.
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make the directory %1").arg(dir);
        return nullptr;
    }
    // A connection of its own, registered but not yet opened.
    std::unique_ptr<Index> index = connectTo(path);
    QSqlDatabase db = QSqlDatabase::database(index->connection_, false);
    if (!db.open()) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, sqlError(db.lastError()));
        return nullptr;
    }
    QSqlQuery q(db);
    // A damaged file is found here, by reading every page once, rather than half-way through a summary.
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) && isLocked(q.lastError())) {
        *error = lockedText(path);
        return nullptr;
    }
    // Reached when quick_check did not fail on a lock. An inactive query (it failed some other
    // way), no row, or a first row other than "ok" all mean the file is taken as damaged.
    if (!q.isActive() || !q.next() || q.value(0).toString() != u"ok") {
        // The reason is the SQL error when there is one, otherwise the text quick_check returned.
        const QString why = q.lastError().isValid() ? sqlError(q.lastError()) : q.value(0).toString();
        // The query, the handle and the index (whose destructor removes its connection) are
        // released in that order, before remake deletes the file under them.
        q = QSqlQuery();
        db = QSqlDatabase();
        index.reset();
        *note = QStringLiteral("the summary index %1 could not be read (%2): made anew").arg(path, why);
        return remake(path, error);
    }
    // A table count of zero means no table exists yet, whether the file is new or was left empty.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, sqlError(q.lastError()));
        return nullptr;
    }
    if (q.value(0).toInt() == 0) {
        // A new file: made in place, never removed, as other summaries started at once may have it open too.
        q = QSqlQuery();
        if (!index->makeSchema(error)) {
            *error = QStringLiteral("cannot create %1: %2").arg(path, *error);
            return nullptr;
        }
        // A fresh query on the same connection, for the layout read below.
        q = QSqlQuery(db);
    }
    // A missing meta table, a missing row or any other value all count as another layout, and the
    // file is made anew.
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'layout'")) || !q.next()
        || q.value(0).toString() != QLatin1String(Layout)) {
        q = QSqlQuery();
        db = QSqlDatabase();
        index.reset();
        *note = QStringLiteral("the summary index %1 is of another layout: made anew").arg(path);
        return remake(path, error);
    }
    // Released before exec opens its own query on the connection.
    q = QSqlQuery();
    // synchronous is a setting of the connection, not of the file, so it is set on each open.
    if (!index->exec(QStringLiteral("PRAGMA synchronous = NORMAL"), error))
        return nullptr;
    return index;
}

// Called by open for damage or another layout, after open has released its own connection to the
// file.
std::unique_ptr<Index> Index::remake(const QString &path, QString *error)
{
    // The rollback journal beside the file goes with it. A file that does not exist is not an
    // error; one that cannot be removed is.
    for (const QString &file : {path, path + QStringLiteral("-journal")})
        if (QFile::exists(file) && !QFile::remove(file)) {
            *error = QStringLiteral("cannot remove %1").arg(file);
            return nullptr;
        }
    // A new connection under a new name.
    std::unique_ptr<Index> index = connectTo(path);
    QSqlDatabase db = QSqlDatabase::database(index->connection_, false);
    if (!db.open()) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, sqlError(db.lastError()));
        return nullptr;
    }
    // makeSchema's reason is kept separately so that *error can be given with the path.
    QString why;
    if (!index->makeSchema(&why)) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, why);
        return nullptr;
    }
    if (!index->exec(QStringLiteral("PRAGMA synchronous = NORMAL"), error))
        return nullptr;
    return index;
}

// Called by open on a file with no tables and by remake on a new file. It also returns true when
// another summary made the tables meanwhile.
bool Index::makeSchema(QString *error)
{
    // Qt's driver reads texts as UTF-16: kept so, SQLite converts nothing on a summary's every row. Said before
    // anything is written; a file another summary made meanwhile keeps its own.
    if (!exec(QStringLiteral("PRAGMA encoding = 'UTF-16le'"), error) || !exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    // Counted again under the write lock, since the count in open may be stale by now.
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    bool made = q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && q.next();
    if (!made)
        *error = sqlError(q.lastError());
    // Made by another summary while this one waited for the lock: kept as it is.
    const bool empty = made && q.value(0).toInt() == 0;
    q = QSqlQuery();
    // Each statement runs only while everything before it succeeded, and only if the file was
    // still empty. On a file made meanwhile the loop does nothing and made stays true.
    for (const char *sql : Schema)
        made = made && (!empty || exec(QLatin1String(sql), error));
    made = made && (!empty || exec(QStringLiteral("INSERT INTO meta VALUES('layout', '%1')").arg(QLatin1String(Layout)), error));
    // COMMIT is tried only if everything before it succeeded. If COMMIT itself fails, its message
    // stays in *error.
    if (made && exec(QStringLiteral("COMMIT"), error))
        return true;
    // The rollback's own error is dropped, so *error keeps the reason of the first failure.
    QString ignored;
    exec(QStringLiteral("ROLLBACK"), &ignored);
    return false;
}

// Runs three queries over the same root condition and binds: files with their run, then values,
// then failures. Each row is attached to its entry through entryOf. Entries are appended to out
// after whatever it already held.
bool Index::load(const std::vector<Root> &roots, std::vector<Entry> &out, QString *error)
{
    // Makes room for 4096 more entries up front; beyond that the vector grows as usual.
    out.reserve(out.size() + 4096);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QVariantList binds;
    const QString where = rootsCondition(roots, binds);
    // Maps files.id to a position in out. Positions are used rather than pointers because
    // push_back may move the entries.
    QHash<qint64, size_t> entryOf;
    // One pool for the whole load. Kind, station, firmware, status, result, modem texts and every
    // value and failure text go through it; serials and identities do not.
    TextPool pool;

    QSqlQuery files(db);
    // Forward only: each row is read once.
    files.setForwardOnly(true);
    // The LEFT JOIN keeps damaged files, which have no runs row, so their run columns come back
    // NULL. Inode and ctime are the last two columns, at 20 and 21.
    files.prepare(QStringLiteral("SELECT f.id, f.path, f.size, f.mtime, f.damage, f.dline, r.kind, r.serial, "
                                 "r.station, r.firmware, r.started, r.ended, r.status, r.result, r.verdict, r.imei, r.iccid, "
                                 "r.imsi, r.model, r.revision, f.inode, f.ctime "
                                 "FROM files f LEFT JOIN runs r ON r.file = f.id WHERE %1")
                      .arg(where));
    if (!run(files, binds, error))
        return false;
    while (files.next()) {
        Entry e;
        e.path = files.value(1).toString();
        // The order is FileStamp's own: size, mtime, inode, ctime.
        e.stamp = {files.value(2).toLongLong(), files.value(3).toLongLong(), files.value(20).toLongLong(),
                   files.value(21).toLongLong()};
        // The damage reason is kept as its integer, together with its line.
        e.scan.damage = {Damage::Reason(files.value(4).toInt()), files.value(5).toLongLong()};
        RecordFacts &f = e.scan.facts;
        f.kind = pool(files.value(6).toString());
        f.serial = files.value(7).toString();
        f.station = pool(files.value(8).toString());
        f.firmware = pool(files.value(9).toString());
        // A NULL time becomes NoTime. That covers an end written as unknown and every run column
        // of a damaged file.
        f.startMs = files.value(10).isNull() ? NoTime : files.value(10).toLongLong();
        f.endMs = files.value(11).isNull() ? NoTime : files.value(11).toLongLong();
        f.status = pool(files.value(12).toString());
        f.result = pool(files.value(13).toString());
        // The verdict is stored by its name (record::verdictName) and read back by name.
        f.verdict = record::verdictNamed(files.value(14).toString());
        f.imei = files.value(15).toString();
        f.iccid = files.value(16).toString();
        f.imsi = files.value(17).toString();
        f.modemModel = pool(files.value(18).toString());
        f.modemRevision = pool(files.value(19).toString());
        // Recorded before push_back, so the stored value is the new entry's position.
        entryOf.insert(files.value(0).toLongLong(), out.size());
        out.push_back(std::move(e));
    }
    // next() returns false on an error as well as at the end; lastError tells the two apart.
    if (files.lastError().isValid()) {
        failed(files.lastError(), error);
        return false;
    }

    QSqlQuery values(db);
    values.setForwardOnly(true);
    // The join with files repeats the same condition, so the same binds apply. Ordering by rowid
    // returns each file's channels in the order update inserted them.
    values.prepare(QStringLiteral("SELECT v.file, v.step, v.channel, v.unit, v.lower, v.upper, v.n, v.mean, v.min, "
                                  "v.max, v.nonfinite FROM vals v JOIN files f ON f.id = v.file WHERE %1 ORDER BY v.rowid")
                       .arg(where));
    if (!run(values, binds, error))
        return false;
    while (values.next()) {
        const auto e = entryOf.constFind(values.value(0).toLongLong());
        // A row whose file is not among the loaded entries is skipped.
        if (e == entryOf.cend())
            continue;
        // The fields follow ChannelValues in the order update binds them: step, channel, unit,
        // lower, upper, count, mean, min, max, nonFinite.
        out[*e].scan.facts.values.push_back({pool(values.value(1).toString()), pool(values.value(2).toString()),
                                            pool(values.value(3).toString()), limitOf(values.value(4), -Unbounded),
                                            limitOf(values.value(5), Unbounded), values.value(6).toLongLong(),
                                            values.value(7).toDouble(), values.value(8).toDouble(),
                                            values.value(9).toDouble(), values.value(10).toLongLong()});
    }

    QSqlQuery failures(db);
    failures.setForwardOnly(true);
    // The same condition and binds as the two queries above; rowid order keeps each file's
    // failures in their written order.
    failures.prepare(QStringLiteral("SELECT x.file, x.step, x.subject, x.kind FROM failures x JOIN files f ON f.id = x.file "
                                    "WHERE %1 ORDER BY x.rowid")
                         .arg(where));
    if (!run(failures, binds, error))
        return false;
    while (failures.next()) {
        const auto e = entryOf.constFind(failures.value(0).toLongLong());
        if (e != entryOf.cend())
            out[*e].scan.facts.failures.push_back({pool(failures.value(1).toString()), pool(failures.value(2).toString()),
                                                           failureKindOf(failures.value(3).toInt())});
    }
    // Errors of both reads are checked only after both loops. The values error is reported when
    // both failed.
    if (values.lastError().isValid() || failures.lastError().isValid()) {
        failed(values.lastError().isValid() ? values.lastError() : failures.lastError(), error);
        return false;
    }
    return true;
}

// First deletes the forget list and every path about to be written, children before the files row.
// Then inserts each read entry. Any failure rolls the whole transaction back.
bool Index::update(const QStringList &forget, const std::vector<const Entry *> &read, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // The write lock from the start: two summaries writing at once wait for each other rather than fail.
    if (QSqlQuery begin(db); !begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        failed(begin.lastError(), error);
        return false;
    }
    // A failed ROLLBACK is ignored, so the error reported stays the one that led here.
    const auto rollback = [&db] { QSqlQuery(db).exec(QStringLiteral("ROLLBACK")); };
    const auto fail = [this, &rollback](QSqlQuery &q, QString *error) {
        failed(q.lastError(), error);
        // The failed statement is finished before the rollback, so no statement of this connection
        // is still running when the transaction ends.
        q.finish();
        rollback();
        return false;
    };
    {
        // Scoped so that every prepared statement is gone before COMMIT.
        QSqlQuery forgetFile(db);
        QSqlQuery forgetRun(db), forgetValues(db), forgetFailures(db);
        // Child rows are deleted before the files row because their subqueries find the file's id
        // by path, and that id is gone once the files row is deleted.
        forgetValues.prepare(QStringLiteral("DELETE FROM vals WHERE file = (SELECT id FROM files WHERE path = ?)"));
        forgetFailures.prepare(QStringLiteral("DELETE FROM failures WHERE file = (SELECT id FROM files WHERE path = ?)"));
        forgetRun.prepare(QStringLiteral("DELETE FROM runs WHERE file = (SELECT id FROM files WHERE path = ?)"));
        forgetFile.prepare(QStringLiteral("DELETE FROM files WHERE path = ?"));
        // What another summary wrote meanwhile of the same files is replaced, not added twice.
        QStringList paths = forget;
        // path is UNIQUE, so an insert of a path another summary already wrote would fail without
        // this deletion.
        for (const Entry *e : read)
            paths << e->path;
        for (const QString &path : std::as_const(paths))
            for (QSqlQuery *q : {&forgetValues, &forgetFailures, &forgetRun, &forgetFile}) {
                // Binds are given anew before every exec, in placeholder order.
                q->addBindValue(path);
                if (!q->exec())
                    return fail(*q, error);
            }

        QSqlQuery file(db), runs(db), values(db), failures(db);
        file.prepare(QStringLiteral(
            "INSERT INTO files(path, size, mtime, inode, ctime, damage, dline) VALUES(?, ?, ?, ?, ?, ?, ?)"));
        runs.prepare(QStringLiteral("INSERT INTO runs VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        values.prepare(QStringLiteral("INSERT INTO vals VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        failures.prepare(QStringLiteral("INSERT INTO failures VALUES(?, ?, ?, ?)"));
        for (const Entry *e : read) {
            const Damage &d = e->scan.damage;
            // Bound in the INSERT's column order: path, size, mtime, inode, ctime, damage reason,
            // damage line.
            for (const QVariant &v : {QVariant(e->path), QVariant(e->stamp.size), QVariant(e->stamp.mtimeNs),
                                      QVariant(e->stamp.inode), QVariant(e->stamp.ctimeNs), QVariant(int(d.reason)),
                                      QVariant(d.line)})
                file.addBindValue(v);
            if (!file.exec())
                return fail(file, error);
            // A damaged file keeps only its files row, with reason and line, and load reads its
            // run columns as NULL.
            if (d)
                continue;
            // The id SQLite gave the new files row; it keys the run, values and failures rows
            // below.
            const qint64 id = file.lastInsertId().toLongLong();
            const RecordFacts &f = e->scan.facts;
            // Fifteen values in the column order of runs. An unknown end (NoTime) is stored as
            // NULL.
            for (const QVariant &v : {QVariant(id), QVariant(f.kind), QVariant(f.serial), QVariant(f.station),
                                      QVariant(f.firmware), QVariant(f.startMs),
                                      f.endMs == NoTime ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(f.endMs),
                                      QVariant(f.status), QVariant(f.result), QVariant(record::verdictName(f.verdict)),
                                      QVariant(f.imei), QVariant(f.iccid), QVariant(f.imsi), QVariant(f.modemModel),
                                      QVariant(f.modemRevision)})
                runs.addBindValue(v);
            if (!runs.exec())
                return fail(runs, error);
            for (const ChannelValues &c : f.values) {
                // limit() stores an infinite limit as NULL.
                for (const QVariant &v : {QVariant(id), QVariant(c.step), QVariant(c.channel), QVariant(c.unit),
                                          limit(c.lower), limit(c.upper), QVariant(c.count), QVariant(c.mean),
                                          QVariant(c.min), QVariant(c.max), QVariant(c.nonFinite)})
                    values.addBindValue(v);
                if (!values.exec())
                    return fail(values, error);
            }
            for (const FailedItem &item : f.failures) {
                for (const QVariant &v : {QVariant(id), QVariant(item.step), QVariant(item.subject), QVariant(int(item.kind))})
                    failures.addBindValue(v);
                if (!failures.exec())
                    return fail(failures, error);
            }
        }
    }
    // The scope above has closed every statement. A failed COMMIT is rolled back so the write lock
    // is released.
    if (QSqlQuery commit(db); !commit.exec(QStringLiteral("COMMIT"))) {
        failed(commit.lastError(), error);
        rollback();
        return false;
    }
    return true;
}

// The cache directory from userdirs plus the program's subdirectory; open creates the directory
// when it is missing.
QString defaultIndexPath()
{
    return userdirs::cacheHome() + QStringLiteral("/kestrelon/summary-index.sqlite");
}

} // namespace summary
