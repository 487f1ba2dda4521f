#pragma once
// The record files a summary is given: folders walked for *.jsonl, and files named. Each file is found once however
// many paths reach it (a symbolic link, a hard link, a folder reached twice); a folder through a symbolic link is
// entered once, and a link back to a folder being walked is refused. Every file that looks like a record and
// cannot be taken is left out with its reason, never silently. Names are the system's bytes: a file is opened by
// the bytes it was found by, whatever they are.
#include "summary/Index.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class QFile;

namespace summary {

// Why a file found is not summed up.
enum class LeftOutReason { Unreadable, Dangling, NotRegular, Loop, Damaged, NotOurs, Copy };

struct LeftOut {
    QString path; // as shown
    LeftOutReason reason;
    QString why;   // for standard error: "a named pipe, not a regular file"
    QString whyRu; // for the page
};

// "не читается": the reason's kind, as the page counts it.
QString reasonTextRu(LeftOutReason reason);

struct RecordFile {
    QString path;      // absolute and clean, as shown and as the index knows it
    QByteArray native; // the bytes it was found by: what is opened
    FileStamp stamp;
    QString page; // the page rendered beside it (x.html beside x.jsonl); empty when there is none
};

struct FoundFiles {
    std::vector<RecordFile> records; // by path, each file once
    std::vector<LeftOut> leftOut;
    std::vector<Root> roots;
    QStringList named; // the inputs, absolute and clean
};

// The record files under `inputs`. False, with *error, when an input itself cannot be read or is neither a folder
// nor a regular file: nothing is summed up then. With `missingIsNone`, an input that is not there is no error (the
// records folder before any check has left a record).
bool findRecords(const QStringList &inputs, bool missingIsNone, FoundFiles &found, QString *error);

// Opens a record found, by its bytes, without waiting on a file that is no regular one. False, with *why.
bool openRecordFile(const RecordFile &record, QFile &file, QString *why);

// A path as shown and indexed: the system's bytes read as UTF-8, each byte that is not UTF-8 as "\xNN".
QString shownPath(const QByteArray &native);

} // namespace summary
