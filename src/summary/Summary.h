#pragma once
// `kestrelontest --summary`: the check and bench records under the folders and files given, through the index
// (only new or changed records are read), summed up as a page or as a text.
#include "summary/Page.h"
#include "summary/RecordFiles.h"
#include "summary/Statistics.h"

#include <QString>
#include <QStringList>
#include <cstdio>

namespace summary {

struct SummaryOptions {
    QStringList inputs; // folders (searched for *.jsonl below them) and record files; empty: the records directory
    Period period;
    QString output;    // the page's file, "-" for the page on `out`; empty: the text on `out`
    QString indexPath; // the index's file
    ShowOptions show;  // targets, and whether every unit is listed
    QString identities; // the units' identities as CSV to this file, "-" for `out`; empty: none
    QString store;      // --store: the runs of this store's URL, in place of files; empty: the files
};

// What a summary did: its exit status, and how many records it found and had to open.
struct SummaryRun {
    int exitCode = 0;
    qint64 records = 0; // record files found
    qint64 opened = 0;  // of them, opened and read (new, changed, or not in the index)
    bool indexed = false; // the index was read and written
};

// Writes the text or the page; says on `err`, a line each, which files were left out and why, and what became of
// the index. A failed write is said, exit status 2.
SummaryRun runSummary(const SummaryOptions &options, std::FILE *out, std::FILE *err);

// Whether a record read is summed up: neither damaged nor another tool's run; else it is left out, with why.
bool takes(const QString &path, const Scan &scan, std::vector<LeftOut> &leftOut);

// One run, however many records hold it (a copy under another name, or taken while it went on): the same unit,
// start and station. The one kept is a whole one if there is one, then the first; the others are left out.
std::vector<RecordRef> oncePerRun(std::vector<RecordRef> records, std::vector<LeftOut> &leftOut);

// The text or page of runs gathered anywhere (record files, the store), each run once: what runSummary writes.
// Its exit status: 0, or 2 when a write failed (said).
int writeSummaryOf(const SummaryOptions &options, std::vector<RecordRef> records, std::vector<LeftOut> leftOut,
                   const QStringList &named, std::FILE *out, std::FILE *err);

} // namespace summary
