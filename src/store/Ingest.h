#pragma once
// Records into the store: `--ingest` of folders and files collected from stations, a check's own record after its
// verdict, and the backlog of records that could not be sent when they were made. Each record is read once (its
// bytes hashed for its identity, its facts scanned, on every core) and sent in transactions of many: sending a
// record the store has is a no-op, so an ingest killed or cut off is finished by running it again.
#include "store/Store.h"
#include "summary/RecordFiles.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <vector>

namespace store {

// What an ingest did.
struct IngestCounts {
    qint64 fresh = 0; // new in the store
    qint64 known = 0; // there already
    std::vector<summary::LeftOut> leftOut;
};

// A record file read for the store; nullopt when it is none to keep, said in leftOut.
std::optional<StoredRecord> readForStore(const summary::RecordFile &file, std::vector<summary::LeftOut> &leftOut);

// The records `files` into the store; false, with *error, when the store failed (what was sent before stays).
// progress: a bar on this terminal stream; null for none.
bool ingestFiles(Store &store, const std::vector<summary::RecordFile> &files, IngestCounts &counts,
                 std::FILE *progress, QString *error);

// `kestrelontest --ingest INPUT... --store URL`: its exit status; 0 when every record was sent or left out with
// why, 2 when the inputs or the store failed.
int runIngest(const QStringList &inputs, const Location &where, std::FILE *out, std::FILE *err);

// The backlog: records that could not be sent, a path a line, beside the records.
QString backlogPath();
// The record at `path` waits in the backlog; false, with *error, when it could not be written there.
bool addToBacklog(const QString &path, QString *error);
// Every record waiting, sent; those sent or gone taken out. False, with *error, when the store failed: the
// backlog then keeps what was not sent.
bool sendBacklog(Store &store, IngestCounts &counts, QString *error);

// After a check: its record to the store, then the backlog. A store that cannot be reached changes nothing of the
// check: one line on `err` says so, and the record waits in the backlog.
void feedStore(const Location &where, const QString &recordPath, std::FILE *err);

} // namespace store
