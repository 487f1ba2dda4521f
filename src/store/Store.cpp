// The store's schema, its migration and its two operations (Store.h). Every value reaches the database as a bound
// parameter; no text of a record is ever part of a statement.
#include "store/Store.h"

#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

namespace store {
namespace {

using summary::ChannelValues;
using summary::FailedItem;
using summary::FailureKind;
using summary::NoTime;
using summary::RecordFacts;
using summary::Unbounded;

// Each migration brings the schema from its index's version to the next. "%ID%" is the engine's own key that
// numbers itself. Names in the views are what other tools read: change them only with a new version.
const char *const Version1[] = {
    "CREATE TABLE kestrelon_schema(version INTEGER NOT NULL)",
    "CREATE TABLE runs(id %ID%, serial TEXT NOT NULL, started BIGINT NOT NULL, station TEXT NOT NULL, "
    "sha256 TEXT NOT NULL, kind TEXT NOT NULL, firmware TEXT NOT NULL, ended BIGINT, status TEXT NOT NULL, "
    "result TEXT NOT NULL, verdict TEXT NOT NULL, imei TEXT NOT NULL, iccid TEXT NOT NULL, imsi TEXT NOT NULL, "
    "model TEXT NOT NULL, revision TEXT NOT NULL, path TEXT NOT NULL, report TEXT NOT NULL, "
    "UNIQUE(serial, started, station, sha256))",
    "CREATE TABLE run_values(run BIGINT NOT NULL REFERENCES runs(id), seq INTEGER NOT NULL, step TEXT NOT NULL, "
    "channel TEXT NOT NULL, unit TEXT NOT NULL, lower DOUBLE PRECISION, upper DOUBLE PRECISION, n BIGINT NOT NULL, "
    "mean DOUBLE PRECISION NOT NULL, min DOUBLE PRECISION NOT NULL, max DOUBLE PRECISION NOT NULL, "
    "nonfinite BIGINT NOT NULL, PRIMARY KEY(run, seq))",
    "CREATE TABLE run_failures(run BIGINT NOT NULL REFERENCES runs(id), seq INTEGER NOT NULL, step TEXT NOT NULL, "
    "subject TEXT NOT NULL, kind INTEGER NOT NULL, PRIMARY KEY(run, seq))",
    "CREATE INDEX runs_started ON runs(started)",
    // The views other tools read: times in milliseconds since 1970 UTC, as the records give them.
    "CREATE VIEW checks AS SELECT id AS run, serial, station, started AS started_ms, ended AS ended_ms, verdict, "
    "status, result, firmware, path FROM runs WHERE kind = 'check'",
    "CREATE VIEW units AS SELECT serial, count(*) AS checks, "
    "sum(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END) AS passed, "
    "sum(CASE WHEN verdict = 'FAIL' THEN 1 ELSE 0 END) AS failed, "
    "min(started) AS first_ms, max(started) AS last_ms FROM runs WHERE kind = 'check' GROUP BY serial",
    "CREATE VIEW failures AS SELECT f.run, r.serial, r.station, r.started AS started_ms, f.step, f.subject, "
    "CASE f.kind WHEN 0 THEN 'out-of-limits' WHEN 1 THEN 'no-readings' ELSE 'step-failed' END AS kind "
    "FROM run_failures f JOIN runs r ON r.id = f.run",
    "CREATE VIEW measurements AS SELECT v.run, r.serial, r.station, r.started AS started_ms, v.step, v.channel, "
    "v.unit, v.lower, v.upper, v.n AS samples, v.mean, v.min, v.max FROM run_values v JOIN runs r ON r.id = v.run",
    "CREATE VIEW identities AS SELECT id AS run, serial, started AS started_ms, imei, iccid, imsi, model, revision "
    "FROM runs WHERE kind = 'check' AND (imei <> '' OR iccid <> '' OR imsi <> '')",
    "INSERT INTO kestrelon_schema(version) VALUES(1)",
};

// One version's statements as a pointer range: Migrations[v] brings the schema from version v to v
// + 1. The static_assert ties the count to SchemaVersion.
struct Migration {
    const char *const *begin, *const *end;
};
const Migration Migrations[] = {{std::begin(Version1), std::end(Version1)}};
static_assert(std::size(Migrations) == SchemaVersion);

// Libpq's and SQLite's words, on one line.
QString sqlError(const QSqlError &e)
{
    // The driver's own text is preferred. simplified() folds multi-line messages onto one line,
    // and a leading "FATAL: " or "ERROR: " (7 characters each) is dropped. Empty text becomes
    // "unknown error".
    QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    text = text.simplified();
    if (text.startsWith(QLatin1String("FATAL: ")))
        text.remove(0, 7);
    else if (text.startsWith(QLatin1String("ERROR: ")))
        text.remove(0, 7);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// Texts are never NULL: an absent one is empty, so the identity's uniqueness holds for it too.
QVariant text(const QString &s)
{
    // isNull separates a null QString from an empty one; only the null one is replaced.
    return s.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(s);
}

// A limit absent on its side is NULL: SQLite has no infinity of its own.
QVariant limit(double v)
{
    // An infinite limit is stored as a NULL double. limitOf turns it back into -Unbounded or
    // Unbounded, depending on the side.
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType(QMetaType::Double));
}

double limitOf(const QVariant &v, double absent)
{
    return v.isNull() ? absent : v.toDouble();
}

FailureKind failureKindOf(int kept)
{
    // Any stored integer other than the two known kinds reads back as StepFailed, the same choice
    // the failures view's ELSE makes.
    switch (kept) {
    case int(FailureKind::OutOfLimits): return FailureKind::OutOfLimits;
    case int(FailureKind::NoReadings): return FailureKind::NoReadings;
    default: return FailureKind::StepFailed;
    }
}

bool bindAndExec(QSqlQuery &q, std::initializer_list<QVariant> binds)
{
    // Values are bound positionally, in the order of the statement's ? placeholders.
    for (const QVariant &b : binds)
        q.addBindValue(b);
    return q.exec();
}

} // namespace

bool identityBefore(const StoredRecord &a, const StoredRecord &b)
{
    const RecordFacts &x = a.facts, &y = b.facts;
    // Compares the same four columns as the runs table's UNIQUE key, lexicographically.
    return std::tie(x.serial, x.startMs, x.station, a.sha256) < std::tie(y.serial, y.startMs, y.station, b.sha256);
}

Store::Store(QString connection, QString shown, bool postgres)
    : connection_(std::move(connection)), shown_(std::move(shown)), postgres_(postgres)
{
}

Store::~Store()
{
    {
        // The handle lives in its own scope so it is gone before removeDatabase. Qt warns when a
        // connection is removed while a handle to it still exists.
        QSqlDatabase d = QSqlDatabase::database(connection_, false);
        d.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

QSqlDatabase Store::db() const
{
    return QSqlDatabase::database(connection_, false);
}

namespace {
QString connectionName()
{
    static std::atomic<int> made{0};
    // The atomic counter gives each Store its own Qt connection name, so stores made at once or on
    // other threads never share one.
    return QStringLiteral("kestrelon-store-%1").arg(made++);
}
} // namespace

std::unique_ptr<Store> Store::connect(const Location &where, QString *error)
{
    // Every failure below returns null. The Store's destructor then removes the registered
    // connection.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("Qt's PostgreSQL driver is not installed (Debian package libqt6sql6-psql)");
        return nullptr;
    }
    const QString name = connectionName();
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        d.setHostName(where.host);
        // A port of -1 and empty names leave the choice to the driver's defaults.
        d.setPort(where.port);
        d.setUserName(where.user);
        d.setDatabaseName(where.database);
        QStringList options = where.options;
        // A server that does not answer is said within seconds, not after the system's own minutes.
        if (!std::any_of(options.cbegin(), options.cend(),
                         [](const QString &o) { return o.startsWith(QLatin1String("connect_timeout=")); }))
            options << QStringLiteral("connect_timeout=10");
        // application_name comes after the caller's options. The list is joined with ';', the
        // separator Qt's connect options use.
        options << QStringLiteral("application_name=kestrelontest");
        d.setConnectOptions(options.join(u';'));
    }
    std::unique_ptr<Store> store(new Store(name, where.shown, true));
    if (QSqlDatabase d = store->db(); !d.open()) {
        *error = QStringLiteral("cannot reach the store %1: %2").arg(where.shown, sqlError(d.lastError()));
        return nullptr;
    }
    QString why;
    if (!store->exec(QStringLiteral("SET client_min_messages = warning"), &why)) {
        *error = QStringLiteral("the store %1: %2").arg(where.shown, why);
        return nullptr;
    }
    return opened(std::move(store), error);
}

// Each connection of a SQLite store needs foreign keys switched on, since SQLite leaves them off
// by default. The busy timeout of 60000 ms bounds how long a writer waits.
std::unique_ptr<Store> Store::openFile(const QString &path, QString *error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)");
        return nullptr;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot make the directory of %1").arg(path);
        return nullptr;
    }
    const QString name = connectionName();
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        d.setDatabaseName(path);
        // Writers at once wait for each other's transaction rather than fail.
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
    }
    std::unique_ptr<Store> store(new Store(name, path, false));
    if (QSqlDatabase d = store->db(); !d.open()) {
        *error = QStringLiteral("cannot open the store %1: %2").arg(path, sqlError(d.lastError()));
        return nullptr;
    }
    QString why;
    if (!store->exec(QStringLiteral("PRAGMA foreign_keys = ON"), &why)) {
        *error = QStringLiteral("cannot open the store %1: %2").arg(path, why);
        return nullptr;
    }
    return opened(std::move(store), error);
}

std::unique_ptr<Store> Store::opened(std::unique_ptr<Store> store, QString *error)
{
    // Both kinds of store reach the schema migration through this one step.
    QString why;
    if (!store->migrate(&why)) {
        *error = QStringLiteral("the store %1: %2").arg(store->shown_, why);
        return nullptr;
    }
    return store;
}

bool Store::exec(const QString &sql, QString *error)
{
    QSqlQuery q(db());
    if (q.exec(sql))
        return true;
    *error = sqlError(q.lastError());
    return false;
}

// The schema's version; 0 when the database has none yet.
bool Store::schemaVersion(int &version, QString *error)
{
    QSqlQuery q(db());
    // Existence is checked first: to_regclass gives NULL for a missing table, and SQLite lists its
    // tables in sqlite_master. Only then is max(version) read.
    const QString exists = postgres_ ? QStringLiteral("SELECT to_regclass('kestrelon_schema') IS NOT NULL")
                                     : QStringLiteral("SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' "
                                                      "AND name = 'kestrelon_schema'");
    if (!q.exec(exists) || !q.next()) {
        *error = sqlError(q.lastError());
        return false;
    }
    version = 0;
    if (!q.value(0).toBool())
        return true;
    if (!q.exec(QStringLiteral("SELECT max(version) FROM kestrelon_schema")) || !q.next()) {
        *error = sqlError(q.lastError());
        return false;
    }
    version = q.value(0).toInt();
    return true;
}

bool Store::migrate(QString *error)
{
    int version = 0;
    if (!schemaVersion(version, error))
        return false;
    // A schema newer than this program is refused rather than written to.
    if (version > SchemaVersion) {
        *error = QStringLiteral("its schema is version %1, newer than this program's %2: use a newer kestrelontest")
                     .arg(version)
                     .arg(SchemaVersion);
        return false;
    }
    // The common case, an up-to-date schema, returns here without any lock or transaction.
    if (version == SchemaVersion)
        return true;
    // Programs started at once on a new database: one brings the schema forward, the others wait and find it done.
    // The lock is taken before the transaction, so that the transaction sees what the one before it made.
    if (postgres_ && !exec(QStringLiteral("SELECT pg_advisory_lock(5378401)"), error))
        return false;
    // The guard releases the advisory lock on every return after it was taken, including a failed
    // begin.
    const auto unlock = qScopeGuard([this] {
        QString ignored;
        if (postgres_)
            exec(QStringLiteral("SELECT pg_advisory_unlock(5378401)"), &ignored);
    });
    if (!begin(error))
        return false;
    // Rolls back and returns false, so each failure path is one return statement.
    const auto rollback = [this] {
        end(false, nullptr);
        return false;
    };
    // The version is read again under the lock, since another program may have migrated while this
    // one waited. Example: if both found 0 and the other finished first, this finds SchemaVersion
    // and runs no statement.
    if (!schemaVersion(version, error))
        return rollback();
    for (int v = version; v < SchemaVersion; ++v)
        for (const char *const *sql = Migrations[v].begin; sql != Migrations[v].end; ++sql) {
            QString statement = QLatin1String(*sql);
            // %ID% becomes BIGSERIAL PRIMARY KEY on PostgreSQL. On SQLite it becomes INTEGER
            // PRIMARY KEY, which numbers its rows itself.
            statement.replace(QLatin1String("%ID%"), postgres_ ? QLatin1String("BIGSERIAL PRIMARY KEY")
                                                                 : QLatin1String("INTEGER PRIMARY KEY"));
            if (!exec(statement, error)) {
                *error = QStringLiteral("cannot bring its schema to version %1: %2").arg(v + 1).arg(*error);
                return rollback();
            }
        }
    // Starting from version 0, the last statement of Version1 already inserts the row. Only a
    // schema that already had a row needs updating.
    if (version < SchemaVersion && version > 0
        && !exec(QStringLiteral("UPDATE kestrelon_schema SET version = %1").arg(SchemaVersion), error))
        return rollback();
    // A failed commit is followed by a rollback; end has already set *error.
    return end(true, error) || rollback();
}

bool Store::begin(QString *error)
{
    // SQLite's writer takes its lock at the start, so that two writers wait for each other rather than fail.
    if (postgres_ ? db().transaction() : exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return true;
    if (postgres_)
        *error = sqlError(db().lastError());
    return false;
}

bool Store::end(bool commit, QString *error)
{
    QString ignored;
    if (postgres_) {
        QSqlDatabase d = db();
        if (commit ? d.commit() : d.rollback())
            return true;
        (error ? *error : ignored) = sqlError(d.lastError());
        return false;
    }
    return exec(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"), error ? error : &ignored);
}

bool Store::putOne(const StoredRecord &r, QSqlQuery &run, QSqlQuery &value, QSqlQuery &failure, bool &fresh,
                   QString *error)
{
    const RecordFacts &f = r.facts;
    // The 17 values follow the column order of the prepared INSERT. An endMs of NoTime becomes a
    // NULL BIGINT.
    if (!bindAndExec(run, {text(f.serial), QVariant(f.startMs), text(f.station), QVariant(QString::fromLatin1(r.sha256)),
                           text(f.kind), text(f.firmware),
                           f.endMs == NoTime ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(f.endMs),
                           text(f.status), text(f.result), text(record::verdictName(f.verdict)), text(f.imei),
                           text(f.iccid), text(f.imsi), text(f.modemModel), text(f.modemRevision), text(r.path),
                           text(r.report)})) {
        *error = sqlError(run.lastError());
        return false;
    }
    // RETURNING gives a row only when the run was inserted. A conflicting identity gives none, so
    // fresh is false and the run's values and failures are not written again.
    fresh = run.next();
    if (!fresh)
        return true;
    const qint64 id = run.value(0).toLongLong();
    // The RETURNING result is released before the other statements run on this connection.
    run.finish();
    // seq numbers each run's values and failures from 0. It forms part of the primary keys, and
    // load's ORDER BY run, seq gives back the same order.
    int seq = 0;
    for (const ChannelValues &c : f.values)
        if (!bindAndExec(value, {QVariant(id), QVariant(seq++), text(c.step), text(c.channel), text(c.unit),
                                 limit(c.lower), limit(c.upper), QVariant(c.count), QVariant(c.mean), QVariant(c.min),
                                 QVariant(c.max), QVariant(c.nonFinite)})) {
            *error = sqlError(value.lastError());
            return false;
        }
    seq = 0;
    for (const FailedItem &item : f.failures)
        if (!bindAndExec(failure, {QVariant(id), QVariant(seq++), text(item.step), text(item.subject),
                                   QVariant(int(item.kind))})) {
            *error = sqlError(failure.lastError());
            return false;
        }
    return true;
}

bool Store::put(const std::vector<const StoredRecord *> &records, std::vector<bool> &fresh, QString *error)
{
    // All flags start false, so a batch that fails before any insert still gives one flag per
    // record.
    fresh.assign(records.size(), false);
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Records are inserted in identity order, while each flag goes back to the record's own
    // position. Example: for [B, A] with A first by identity, order is [1, 0]. A is inserted
    // first, and its flag lands in fresh[1].
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return identityBefore(*records[a], *records[b]); });
    if (!begin(error))
        return false;
    QSqlDatabase d = db();
    // The statements live until the transaction has ended: a prepared statement is freed only in a live one.
    QSqlQuery run(d), value(d), failure(d);
    bool ok = run.prepare(QStringLiteral(
                  "INSERT INTO runs(serial, started, station, sha256, kind, firmware, ended, status, result, verdict, "
                  "imei, iccid, imsi, model, revision, path, report) "
                  "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                  // No conflict target: naming one would ask a station's role to read those columns too.
                  "ON CONFLICT DO NOTHING RETURNING id"))
              && value.prepare(QStringLiteral("INSERT INTO run_values(run, seq, step, channel, unit, lower, upper, n, "
                                              "mean, min, max, nonfinite) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
              && failure.prepare(
                  QStringLiteral("INSERT INTO run_failures(run, seq, step, subject, kind) VALUES(?, ?, ?, ?, ?)"));
    if (!ok)
        *error = sqlError(run.lastError().isValid()     ? run.lastError()
                          : value.lastError().isValid() ? value.lastError()
                                                        : failure.lastError());
    for (size_t k = 0; ok && k < order.size(); ++k) {
        bool isNew = false;
        ok = putOne(*records[order[k]], run, value, failure, isNew, error);
        fresh[order[k]] = isNew;
    }
    if (ok && end(true, error))
        return true;
    end(false, nullptr);
    // Nothing was committed, so every flag is reset to false.
    fresh.assign(records.size(), false);
    return false;
}

bool Store::load(std::vector<summary::RecordRef> &out, QString *error)
{
    // Records are appended to out, which may already hold entries.
    QSqlDatabase d = db();
    // One snapshot: a run sent meanwhile is either whole in it or not in it at all.
    if (!d.transaction()) {
        *error = sqlError(d.lastError());
        return false;
    }
    const auto fail = [&](const QSqlQuery &q) {
        *error = sqlError(q.lastError());
        d.rollback();
        return false;
    };
    std::vector<qint64> ids;
    summary::TextPool pool;
    {
        QSqlQuery q(d);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id, kind, serial, station, firmware, started, ended, status, result, "
                                   "verdict, imei, iccid, imsi, model, revision, path, report FROM runs ORDER BY id")))
            return fail(q);
        while (q.next()) {
            summary::RecordRef r;
            RecordFacts &f = r.facts;
            ids.push_back(q.value(0).toLongLong());
            // Fields that repeat across runs go through pool. Serial, IMEI, ICCID, IMSI, path and
            // report are taken as they are.
            f.kind = pool(q.value(1).toString());
            f.serial = q.value(2).toString();
            f.station = pool(q.value(3).toString());
            f.firmware = pool(q.value(4).toString());
            f.startMs = q.value(5).toLongLong();
            f.endMs = q.value(6).isNull() ? NoTime : q.value(6).toLongLong();
            f.status = pool(q.value(7).toString());
            f.result = pool(q.value(8).toString());
            f.verdict = record::verdictNamed(q.value(9).toString());
            f.imei = q.value(10).toString();
            f.iccid = q.value(11).toString();
            f.imsi = q.value(12).toString();
            f.modemModel = pool(q.value(13).toString());
            f.modemRevision = pool(q.value(14).toString());
            r.path = q.value(15).toString();
            r.report = q.value(16).toString();
            out.push_back(std::move(r));
        }
        if (q.lastError().isValid())
            return fail(q);
    }
    // first is where this call's records start in out. Example: with 3 entries already present and
    // 5 runs read, first is 3, and ids index 2 maps to out[5].
    const size_t first = out.size() - ids.size();
    const auto at = [&](qint64 id) -> summary::RecordRef * {
        const auto it = std::lower_bound(ids.cbegin(), ids.cend(), id);
        return it == ids.cend() || *it != id ? nullptr : &out[first + size_t(it - ids.cbegin())];
    };
    {
        QSqlQuery q(d);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT run, step, channel, unit, lower, upper, n, mean, min, max, nonfinite "
                                   "FROM run_values ORDER BY run, seq")))
            return fail(q);
        while (q.next())
            if (summary::RecordRef *r = at(q.value(0).toLongLong()))
                r->facts.values.push_back({pool(q.value(1).toString()), pool(q.value(2).toString()), pool(q.value(3).toString()),
                                           limitOf(q.value(4), -Unbounded), limitOf(q.value(5), Unbounded),
                                           q.value(6).toLongLong(), q.value(7).toDouble(), q.value(8).toDouble(),
                                           q.value(9).toDouble(), q.value(10).toLongLong()});
        if (q.lastError().isValid())
            return fail(q);
        if (!q.exec(QStringLiteral("SELECT run, step, subject, kind FROM run_failures ORDER BY run, seq")))
            return fail(q);
        while (q.next())
            if (summary::RecordRef *r = at(q.value(0).toLongLong()))
                r->facts.failures.push_back(
                    {pool(q.value(1).toString()), pool(q.value(2).toString()), failureKindOf(q.value(3).toInt())});
        if (q.lastError().isValid())
            return fail(q);
    }
    // The commit ends the read transaction that gave all three queries one snapshot.
    d.commit();
    return true;
}

} // namespace store
