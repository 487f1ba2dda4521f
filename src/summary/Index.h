#pragma once
// The summary's index: one SQLite file (Qt SQL, its QSQLITE driver) keeping, per record file, its size and
// modification time and the facts read from it, so that a summary reads only the records that are new or changed.
// It is a cache: deleting it loses nothing, and one that cannot be read is made anew. One that another process
// holds locked is waited for 2 s at most, then done without.
#include "summary/RecordFacts.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class QSqlError;
class QSqlQuery;

namespace summary {

// What stat says of a file: a record whose size, modification time, inode or change time changed is read again
// (a record copied over another with its size and time kept, `cp -p`, keeps neither its inode's change time nor,
// when replaced by a rename, its inode).
struct FileStamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 inode = 0;
    qint64 ctimeNs = 0;
    bool operator==(const FileStamp &) const = default;
};

// A record file and what the summary knows of it.
struct Entry {
    QString path; // absolute and clean
    FileStamp stamp;
    Scan scan;
};

// Where the summary looks: a directory and everything below it, or one file.
struct Root {
    QString path; // absolute and clean
    bool directory = false;
};

class Index {
public:
    ~Index();
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;

    // The index in the file `path`, made (with its directory) when missing. One that is damaged or of another
    // layout is made anew, and *note says so in a line. Null, with *error saying why, when there can be none (or it
    // is locked).
    static std::unique_ptr<Index> open(const QString &path, QString *note, QString *error);
    // The same file deleted and made anew, after a damage found on reading it.
    static std::unique_ptr<Index> remake(const QString &path, QString *error);

    // Every file known under the roots, with what was read of it; false, with *error, when the index cannot be
    // read.
    bool load(const std::vector<Root> &roots, std::vector<Entry> &out, QString *error);
    // In one transaction: the files forgotten (gone, or to be replaced), then the files read.
    bool update(const QStringList &forget, const std::vector<const Entry *> &read, QString *error);

    const QString &path() const { return path_; }
    // A read or write failed because another process held the file longer than a summary waits: the index is
    // sound, only not to be had now.
    bool locked() const { return locked_; }

private:
    Index(QString connection, QString path);
    // An index on a connection of its own to path, not yet opened.
    static std::unique_ptr<Index> connectTo(const QString &path);
    bool exec(const QString &sql, QString *error);
    // The tables of an empty file, in one transaction.
    bool makeSchema(QString *error);
    bool run(QSqlQuery &q, const QVariantList &binds, QString *error);
    void failed(const QSqlError &e, QString *error);
    QString connection_, path_;
    bool locked_ = false;
};

// $XDG_CACHE_HOME/kestrelon/summary-index.sqlite, ~/.cache when XDG_CACHE_HOME is unset or not absolute.
QString defaultIndexPath();

} // namespace summary
