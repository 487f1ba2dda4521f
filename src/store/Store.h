#pragma once
// A factory's records in one database: what the summary takes from each record (summary/RecordFacts.h), kept by
// the record's identity (its unit, start and station, and a hash of its bytes), so that sending a record again
// changes nothing and any number of stations and ingests may write at once. One schema on two engines: PostgreSQL
// (Qt's QPSQL driver), and SQLite for a store in a file. The schema carries its version: an older one is brought
// forward on open, a newer one refused. Documented views (docs/store.md) are what other tools read.
#include "store/Location.h"
#include "summary/Statistics.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class QSqlDatabase;
class QSqlQuery;

namespace store {

// The version this program writes and reads. Raised, with a migration, whenever a change would mislead a reader.
constexpr int SchemaVersion = 1;

// A record as the store keeps it.
struct StoredRecord {
    QByteArray sha256;    // of the record's bytes, in hex
    QString path, report; // the record file where it was read, and the page rendered beside it (may be empty)
    summary::RecordFacts facts;
};

class Store {
public:
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // The PostgreSQL database `where` names, its schema brought to this program's version. Null, with *error as one
    // line, when it cannot be reached, refuses, or has a newer schema.
    static std::unique_ptr<Store> connect(const Location &where, QString *error);
    // The same schema in the SQLite file `path`, made when missing.
    static std::unique_ptr<Store> openFile(const QString &path, QString *error);

    // In one transaction, in the order of their identities (so that writers at once never wait on each other in a
    // circle): each record added, or found there already. fresh[i] says which for records[i].
    bool put(const std::vector<const StoredRecord *> &records, std::vector<bool> &fresh, QString *error);
    // Every run kept, with its facts, in the order they were kept.
    bool load(std::vector<summary::RecordRef> &out, QString *error);

    // What the store is, for a line: its URL or file.
    const QString &shown() const { return shown_; }

private:
    Store(QString connection, QString shown, bool postgres);
    static std::unique_ptr<Store> opened(std::unique_ptr<Store> store, QString *error);
    bool migrate(QString *error);
    bool schemaVersion(int &version, QString *error);
    bool exec(const QString &sql, QString *error);
    // A transaction begun, ended: committed or rolled back.
    bool begin(QString *error);
    bool end(bool commit, QString *error);
    bool putOne(const StoredRecord &r, QSqlQuery &run, QSqlQuery &value, QSqlQuery &failure, bool &fresh,
                QString *error);
    QSqlDatabase db() const;
    QString connection_, shown_;
    bool postgres_;
};

// The identity's order: unit, start, station, hash.
bool identityBefore(const StoredRecord &a, const StoredRecord &b);

} // namespace store
